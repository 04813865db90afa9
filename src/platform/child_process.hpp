// Starting a program as a child process that outlives nothing of ours: a chosen
// working folder, argument vector and environment, the standard streams inherited and
// no other descriptor of the launcher but one it names. Waiting for its end suspends a coroutine; the
// launcher never signals or kills the child.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/error.hpp"

namespace kv {

class ChildProcess {
public:
    ChildProcess(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t pid() const { return pid_; }

    // The exit code once the child has ended (128 + the signal number for a child
    // that a signal ended); "launch" when it cannot be waited for. Call once.
    asio::awaitable<Result<int>> wait();

private:
    pid_t pid_ = -1;
    int pidfd_ = -1;
};

// "launch" when the program cannot be started (missing, not executable, a working
// folder that cannot be entered). `inherited`, unless -1, is the one descriptor of
// ours the child keeps, as its descriptor 3.
Result<ChildProcess> spawn_process(const std::filesystem::path& program, const std::filesystem::path& working_folder,
                                   const std::vector<std::string>& args, const std::vector<std::string>& environment,
                                   int inherited = -1);

}  // namespace kv
