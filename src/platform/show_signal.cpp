/*
 * Lets one process wake another of the same user through a socket file whose path both sides work
 * out with show_signal_path. The listener binds that path, then wait polls the descriptor and
 * leaves it to drain to empty the queue and check the sender's uid, which the kernel attaches to a
 * datagram. The sender transmits one byte without blocking and closes its socket.
 */
#include "platform/show_signal.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "core/folders.hpp"

namespace kv {
namespace {

// A folder of ours that no other user may enter. A link is refused: whoever owns the
// folder it lives in could point it elsewhere later.
bool is_private_folder(const std::filesystem::path& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return false;
    // The owner must be the effective user and the group and other bits must be clear: 0700
    // passes, while 0750 fails because 0750 & 077 leaves 050.
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// The address of `socket`; false when the path does not fit.
bool socket_address(const std::filesystem::path& socket, sockaddr_un& addr, socklen_t& length) {
    const std::string& text = socket.native();
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // An empty path would leave a zero first byte, which Linux takes for an abstract name. A path
    // as long as sun_path is refused too, since the terminating zero needs the last byte.
    if (text.empty() || text.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, text.data(), text.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + text.size() + 1);
    return true;
}

// A socket file that nobody is bound to any more: a connect is refused.
bool is_stale_socket(const std::filesystem::path& socket, const sockaddr_un& addr, socklen_t length) {
    struct stat st {};
    if (::lstat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
    int probe = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return false;
    // errno is read before close can change it. Success or a different error counts as in use, so
    // the file is left alone.
    bool refused = ::connect(probe, reinterpret_cast<const sockaddr*>(&addr), length) != 0 && errno == ECONNREFUSED;
    ::close(probe);
    return refused;
}

}  // namespace

std::string show_signal_name(uid_t uid) { return "com.brenvale.kelvarion.show." + std::to_string(uid); }

std::optional<std::filesystem::path> show_signal_path(bool make_folder) {
    std::string name = show_signal_name(::getuid());
    std::optional<std::filesystem::path> folder;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/' && is_private_folder(runtime)) {
        folder = runtime;
    } else {
        std::filesystem::path fallback = storage_dir() / "run";
        // The result can be ignored: an existing folder makes mkdir fail, and the check below
        // decides either way.
        if (make_folder) ::mkdir(fallback.c_str(), 0700);
        if (is_private_folder(fallback)) folder = fallback;
    }
    if (!folder) return std::nullopt;
    std::filesystem::path socket = *folder / name;
    sockaddr_un addr;
    socklen_t length = 0;
    if (!socket_address(socket, addr, length)) return std::nullopt;
    return socket;
}

void send_show_signal(const std::filesystem::path& socket) {
    sockaddr_un addr;
    socklen_t length = 0;
    if (!socket_address(socket, addr, length)) return;
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    char byte = 1;
    ::sendto(fd, &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), length);
    ::close(fd);
}

void send_show_signal() {
    if (auto socket = show_signal_path(false)) send_show_signal(*socket);
}

std::optional<ShowListener> ShowListener::bind(const std::filesystem::path& socket) {
    sockaddr_un addr;
    socklen_t length = 0;
    if (!socket_address(socket, addr, length)) return std::nullopt;
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    int on = 1;
    auto bound = [&] { return ::bind(fd, reinterpret_cast<sockaddr*>(&addr), length) == 0; };
    // Set before the bind, so that datagrams arriving from the first moment on carry the
    // credentials drain looks for.
    bool ok = ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) == 0;
    // The order matters: errno still belongs to the failed bind, the file is unlinked only after
    // the probe was refused, and the second bind needs the name free.
    if (ok && !bound()) {
        // A crashed instance leaves its socket file behind; a live listener answers
        // the probe and keeps its name.
        ok = errno == EADDRINUSE && is_stale_socket(socket, addr, length) && ::unlink(socket.c_str()) == 0 && bound();
    }
    if (!ok) {
        ::close(fd);
        return std::nullopt;
    }
    return ShowListener(fd);
}

std::optional<ShowListener> ShowListener::bind() {
    auto socket = show_signal_path(true);
    if (!socket) return std::nullopt;
    return bind(*socket);
}

// Closes the descriptor but leaves the socket file; the next bind finds it stale and replaces it.
ShowListener::~ShowListener() {
    if (fd_ >= 0) ::close(fd_);
}

bool ShowListener::drain() {
    bool ours = false;
    for (;;) {
        char byte[16];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        iovec iov{byte, sizeof byte};
        // Built afresh for each datagram, because recvmsg overwrites msg_controllen with the
        // length it received.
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
        // The folder keeps other users out; a sender that still gets through (root)
        // is not one of this user's own starts.
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_CREDENTIALS) continue;
            ucred cred;
            std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
            if (cred.uid == ::getuid()) ours = true;
        }
    }
}

ShowListener::Wake ShowListener::wait(std::optional<std::chrono::milliseconds> limit) {
    // Fixed once, so interrupted polls and foreign datagrams do not extend the limit: of 500 ms, a
    // poll interrupted after 200 leaves 300 at most.
    auto deadline = std::chrono::steady_clock::now() + limit.value_or(std::chrono::milliseconds(0));
    for (;;) {
        int timeout = -1;
        if (limit) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // Less than a whole millisecond left is cut to zero and ends the wait; a limit of zero
            // does so without a poll.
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
