// Another local user who gets there first: a child process that switches to that
// user and binds datagram sockets (names in the abstract namespace, paths) before the
// launcher does, and holds them until the object ends. Needs root for the switch.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kv::test {

inline constexpr uid_t kNobody = 65534;

class Squatter {
public:
    Squatter(uid_t user, const std::vector<std::string>& abstract_names,
             const std::vector<std::filesystem::path>& paths);
    ~Squatter();
    Squatter(const Squatter&) = delete;
    Squatter& operator=(const Squatter&) = delete;

    // One character per address, the abstract names first: '1' bound, '0' refused.
    // Empty when the child could not switch to the user.
    const std::string& bound() const { return bound_; }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    std::string bound_;
};

}  // namespace kv::test
