#include "platform/show_signal.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace kv {
namespace {

// Abstract address: a leading zero byte, then the name without a terminator.
socklen_t abstract_address(const std::string& name, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::size_t length = std::min(name.size(), sizeof addr.sun_path - 1);
    std::memcpy(addr.sun_path + 1, name.data(), length);
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
}

}  // namespace

std::string show_signal_name(uid_t uid) { return "com.brenvale.kelvarion.show." + std::to_string(uid); }

void send_show_signal(const std::string& name) {
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_un addr;
    socklen_t length = abstract_address(name, addr);
    char byte = 1;
    ::sendto(fd, &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), length);
    ::close(fd);
}

void send_show_signal() { send_show_signal(show_signal_name(::getuid())); }

std::optional<ShowListener> ShowListener::bind(const std::string& name) {
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    int on = 1;
    sockaddr_un addr;
    socklen_t length = abstract_address(name, addr);
    if (::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), length) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    return ShowListener(fd);
}

std::optional<ShowListener> ShowListener::bind() { return bind(show_signal_name(::getuid())); }

ShowListener::~ShowListener() {
    if (fd_ >= 0) ::close(fd_);
}

bool ShowListener::drain() {
    bool ours = false;
    for (;;) {
        char byte[16];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        iovec iov{byte, sizeof byte};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        ssize_t got = ::recvmsg(fd_, &msg, MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EINTR) continue;
            return ours;  // EAGAIN: drained
        }
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_CREDENTIALS) continue;
            ucred cred;
            std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
            if (cred.uid == ::getuid()) ours = true;
        }
    }
}

ShowListener::Wake ShowListener::wait(std::optional<std::chrono::milliseconds> limit) {
    auto deadline = std::chrono::steady_clock::now() + limit.value_or(std::chrono::milliseconds(0));
    for (;;) {
        int timeout = -1;
        if (limit) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return Wake::timeout;
            timeout = static_cast<int>(left.count());
        }
        pollfd p{fd_, POLLIN, 0};
        int ready = ::poll(&p, 1, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return Wake::failed;
        }
        if (ready == 0) return Wake::timeout;
        if (p.revents & (POLLERR | POLLNVAL)) return Wake::failed;
        if (drain()) return Wake::shown;
    }
}

}  // namespace kv
