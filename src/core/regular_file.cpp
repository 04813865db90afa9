#include "core/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kv {

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
    if (this != &other) {
        if (fd >= 0) ::close(fd);
        fd = other.fd;
        other.fd = -1;
    }
    return *this;
}

OwnedFd::~OwnedFd() {
    if (fd >= 0) ::close(fd);
}

bool OwnedFd::close() {
    int owned = fd;
    fd = -1;
    return ::close(owned) == 0;
}

Result<OwnedFd> open_regular_file(const std::filesystem::path& path, LinkRule links) {
    // O_NONBLOCK lets the open of a FIFO return at once instead of waiting for a
    // writer; reads of a regular file do not heed it, so it may stay set.
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (links == LinkRule::refuse ? O_NOFOLLOW : 0);
    OwnedFd file(::open(path.c_str(), flags));
    if (file.fd < 0) return fail(Error::storage);
    // The kind of what was opened, not of what the name showed a moment before.
    struct stat info {};
    if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) return fail(Error::storage);
    return file;
}

Result<std::string> read_regular_file(const std::filesystem::path& path, LinkRule links, std::size_t limit) {
    auto file = open_regular_file(path, links);
    if (!file) return fail(file.error());
    std::string out;
    char block[65536];
    while (out.size() < limit) {
        std::size_t want = std::min(sizeof block, limit - out.size());
        ssize_t n = ::read(file->fd, block, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(Error::storage);
        if (n == 0) break;
        out.append(block, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace kv
