/*
 * Starts a private dbus-daemon for a test, and can put a forwarding socket in front of a bus. The
 * daemon gets its config and socket in a temporary folder of its own, and its address is published
 * only once the socket exists. The gate runs one thread around poll: each accepted client gets its
 * own bus connection, client bytes go straight through, and bus bytes collect per connection until
 * the gate opens. Other threads steer it through two atomic flags and a pipe whose bytes wake
 * poll, which waits without a timeout.
 */
#include "session_bus.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "wait_until.hpp"

extern char** environ;

namespace kv::test {
namespace {

// Only what a session bus needs: no <standard_session_servicedirs/>, so nothing can
// be started on demand.
constexpr std::string_view kBareConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>@LISTEN@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// A connected stream socket to a D-Bus unix address; -1 when it cannot be reached.
int connect_bus(const std::string& address) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Further keys may follow a comma: "unix:path=/tmp/bus,guid=1f" is cut to
    // "unix:path=/tmp/bus". Without a comma, find gives npos and the whole string is kept.
    std::string head = address.substr(0, address.find(','));
    std::size_t offset = 0;
    std::string where;
    if (head.starts_with("unix:path=")) {
        where = head.substr(10);
    } else if (head.starts_with("unix:abstract=")) {
        where = head.substr(14);
        // An abstract name begins with a zero byte; addr is zeroed, so skipping index 0 leaves
        // that byte in place.
        offset = 1;
    } else {
        return -1;
    }
    if (where.size() + offset >= sizeof addr.sun_path) return -1;
    std::memcpy(addr.sun_path + offset, where.data(), where.size());
    // Zero bytes count in an abstract name, so its length must stop right after the last
    // character; a path also counts its terminator. The name "bus" adds 1 + 3 to the offset of
    // sun_path, the path "/t/b" adds 4 + 1.
    auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + where.size() + (offset ? 0 : 1));
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), length) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool send_all(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // A stream socket may take only part of the bytes, so the loop resumes at sent.
        // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that would
        // end the test process.
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

BareSessionBus::BareSessionBus() {
    std::filesystem::path socket = dir_.path() / "bus";
    std::string address = "unix:path=" + socket.string();
    std::string config_text(kBareConfig);
    config_text.replace(config_text.find("@LISTEN@"), 8, address);
    std::filesystem::path config = dir_.path() / "bus.conf";
    write_file(config, config_text);
    std::string config_arg = "--config-file=" + config.string();
    std::string program = "dbus-daemon";
    // Keeps the daemon in the spawned process, so pid_ is the process the destructor has to signal
    // and reap.
    std::string nofork = "--nofork";
    char* argv[] = {program.data(), config_arg.data(), nofork.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    int rc = ::posix_spawnp(&pid_, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        // The pid is unspecified after a failed spawn; -1 keeps the destructor from signalling
        // some other process.
        pid_ = -1;
        return;
    }
    // A successful spawn does not mean the daemon is listening yet, so the socket file is awaited.
    // On a timeout address_ stays empty, while pid_ still lets the destructor end the child.
    if (wait_until([&] { return std::filesystem::is_socket(socket); }, std::chrono::seconds(10))) address_ = address;
}

BareSessionBus::~BareSessionBus() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

BusGate::BusGate(const std::string& bus) : bus_(bus) {
    std::filesystem::path socket = dir_.path() / "gate";
    address_ = "unix:path=" + socket.string();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 16) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
        throw std::runtime_error("bus gate: cannot listen");
    }
    // Started last, because run() uses the listener and the wake pipe at once.
    thread_ = std::thread([this] { run(); });
}

BusGate::~BusGate() {
    // The flag goes before the byte, so the woken thread finds it set at its loop condition. The
    // descriptors are closed only after the join, when run() no longer polls them.
    stop_ = true;
    char byte = 0;
    if (::write(wake_[1], &byte, 1) < 0) {
    }
    thread_.join();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void BusGate::open() {
    // Set before the wake byte, so the pass that byte starts already sends what is held, even if
    // the bus stays silent. Nothing resets it: an opened gate stays open.
    open_ = true;
    char byte = 1;
    if (::write(wake_[1], &byte, 1) < 0) {
    }
}

void BusGate::run() {
    struct Link {
        int client = -1;
        int bus = -1;
        std::string held;  // from the bus, not yet passed on
    };
    std::vector<Link> links;
    while (!stop_) {
        // Rebuilt on each pass: slots 0 and 1 are fixed, and link i has its client at 2 + 2i and
        // its bus at 3 + 2i, so link 1 uses slots 4 and 5.
        std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        for (const Link& link : links) {
            fds.push_back({link.client, POLLIN, 0});
            fds.push_back({link.bus, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Unread bytes would make poll return at once on each pass. Their values are ignored; the
        // flags carry the meaning.
        if (fds[0].revents & POLLIN) {
            char drained[16];
            if (::read(wake_[0], drained, sizeof drained) < 0) {
            }
        }
        if (fds[1].revents & POLLIN) {
            int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            int bus = client >= 0 ? connect_bus(bus_) : -1;
            if (bus >= 0) {
                links.push_back({client, bus, {}});
            } else if (client >= 0) {
                ::close(client);
            }
        }
        // Failed links are only marked here, since erasing one now would shift the others away
        // from their slots in fds.
        std::vector<bool> broken(links.size(), false);
        // A link accepted in this pass has no slot yet. With one older link fds holds 4 entries,
        // and the new link at i = 1 would need index 5, so the loop ends before it.
        for (std::size_t i = 0; i < links.size() && 2 + 2 * i + 1 < fds.size(); ++i) {
            Link& link = links[i];
            char buffer[65536];
            if (fds[2 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR)) {
                ssize_t n = ::recv(link.client, buffer, sizeof buffer, 0);
                if (n <= 0 || !send_all(link.bus, std::string(buffer, static_cast<std::size_t>(n)))) broken[i] = true;
            }
            if (fds[2 + 2 * i + 1].revents & (POLLIN | POLLHUP | POLLERR)) {
                ssize_t n = ::recv(link.bus, buffer, sizeof buffer, 0);
                // Bus bytes go through held even when the gate is open, which keeps them in order
                // behind earlier ones.
                if (n <= 0) broken[i] = true;
                else link.held.append(buffer, static_cast<std::size_t>(n));
            }
        }
        for (std::size_t i = 0; i < links.size(); ++i) {
            if (open_ && !links[i].held.empty() && !broken[i]) {
                if (!send_all(links[i].client, links[i].held)) broken[i] = true;
                links[i].held.clear();
            }
        }
        // Runs backwards so that an erase moves only links already visited. The test comes before
        // the decrement, so the unsigned index does not wrap inside the body.
        for (std::size_t i = links.size(); i-- > 0;) {
            if (!broken[i]) continue;
            ::close(links[i].client);
            ::close(links[i].bus);
            links.erase(links.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    for (Link& link : links) {
        ::close(link.client);
        ::close(link.bus);
    }
}

}  // namespace kv::test
