/*
 * Forks a child that switches user, binds the requested datagram addresses and keeps them until
 * the parent lets go. Two pipes join the processes: the child reports one character per address,
 * then blocks on the release pipe until the destructor closes the other end.
 */
#include "squatter.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace kv::test {
namespace {

bool bind_datagram(const std::string& address, bool abstract) {
    int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::size_t offset = abstract ? 1 : 0;
    if (fd < 0 || address.size() + offset >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path + offset, address.data(), address.size());
    auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + address.size() + (abstract ? 0 : 1));
    return ::bind(fd, reinterpret_cast<sockaddr*>(&addr), length) == 0;  // held until the child ends
}

}  // namespace

Squatter::Squatter(uid_t user, const std::vector<std::string>& abstract_names,
                   const std::vector<std::filesystem::path>& paths) {
    int report[2];
    int release[2];
    if (::pipe(report) != 0) return;
    if (::pipe(release) != 0) {
        ::close(report[0]);
        ::close(report[1]);
        return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(report[0]);
        ::close(release[1]);
        // The group has to change first, because after setuid the process lacks the right to do
        // it. Leaving here closes the report pipe unwritten, so bound_ stays empty.
        if (::setgid(user) != 0 || ::setuid(user) != 0) _exit(1);
        std::string bound;
        for (const auto& name : abstract_names) bound += bind_datagram(name, true) ? '1' : '0';
        for (const auto& path : paths) bound += bind_datagram(path.string(), false) ? '1' : '0';
        if (::write(report[1], bound.data(), bound.size()) != static_cast<ssize_t>(bound.size())) _exit(1);
        ::close(report[1]);
        char byte;
        while (::read(release[0], &byte, 1) < 0 && errno == EINTR) {
        }
        _exit(0);
    }
    ::close(report[1]);
    ::close(release[0]);
    release_ = release[1];
    // Reading ends at end of file, which comes only when no write end is left; hence the parent
    // closed its own copy above.
    char buffer[64];
    ssize_t n;
    while ((n = ::read(report[0], buffer, sizeof buffer)) > 0) bound_.append(buffer, static_cast<std::size_t>(n));
    ::close(report[0]);
}

Squatter::~Squatter() {
    // The close has to come before the wait: it ends the child's blocking read, without which
    // waitpid would not return.
    if (release_ >= 0) ::close(release_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
}

}  // namespace kv::test
