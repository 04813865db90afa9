// The single-instance rule's lock: "instance.lock" in the storage folder, held with an
// exclusive non-blocking flock for the life of the process. The descriptor is
// close-on-exec, so neither the game nor a re-executed program inherits it.
// Not for: telling the running instance to show itself (see show_signal).
#pragma once

#include <filesystem>
#include <optional>

namespace kv {

class InstanceLock {
public:
    // Opens (creating, never truncating) the lock file; nothing when it cannot be opened.
    static std::optional<InstanceLock> open(const std::filesystem::path& storage);

    InstanceLock(InstanceLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    InstanceLock& operator=(InstanceLock&&) = delete;
    ~InstanceLock();

    // True when this process now holds the lock; false when another holds it or the
    // call fails for any other reason.
    bool try_lock();

private:
    explicit InstanceLock(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace kv
