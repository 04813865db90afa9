/*
 * Opens the lock file and keeps its descriptor for try_lock, which takes an flock through it;
 * closing that descriptor in the destructor gives the lock up again.
 */
#include "platform/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kv {

std::optional<InstanceLock> InstanceLock::open(const std::filesystem::path& storage) {
    int fd = ::open((storage / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return std::nullopt;
    return InstanceLock(fd);
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) ::close(fd_);
}

bool InstanceLock::try_lock() { return fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0; }

}  // namespace kv
