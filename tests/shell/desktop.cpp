/*
 * Runs child processes and builds a private X desktop out of them. Child forks a program into its
 * own process group, and its waiting, liveness check and kill all go through wait_exit, which
 * reaps the process once and remembers the status. run_command wraps a short-lived Child and hands
 * back its output; the window queries at the end parse what X tools print through it. Desktop
 * starts its parts in a fixed order, network namespace, display, window manager, bus, because each
 * child inherits the namespace and environment that exist when it is forked.
 */
#include "desktop.hpp"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <thread>

namespace kv::test {
namespace {

// A network namespace of the test's own with its loopback up (WebDriver and the
// fake platform still talk over 127.0.0.1).
void own_network_namespace() {
    // Affects the calling thread and whatever it starts later, so it has to run before the first
    // child.
    if (unshare(CLONE_NEWNET) != 0) return;  // not permitted: share the machine's
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // A new namespace has its loopback down. The flags are read first so that IFF_UP is added to
    // them and the others are kept.
    if (ioctl(fd, SIOCGIFFLAGS, &request) == 0) {
        request.ifr_flags |= IFF_UP;
        ioctl(fd, SIOCSIFFLAGS, &request);
    }
    close(fd);
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, const std::filesystem::path& logs) {
    static int counter = 0;
    // The counter is shared by all children, so repeated runs of one program get separate files,
    // such as xprop.4.out and xprop.5.out.
    std::string stem = std::filesystem::path(argv.at(0)).filename().string() + "." + std::to_string(++counter);
    out_ = logs / (stem + ".out");
    err_ = logs / (stem + ".err");
    pid_ = fork();
    if (pid_ == 0) {
        // A group of its own lets kill(-pid_) reach the child's descendants without hitting the
        // test.
        setpgid(0, 0);
        int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers copied
        // from the test process.
        _exit(127);
    }
}

Child::~Child() {
    if (running()) kill_now();
}

std::optional<int> Child::wait_exit(std::chrono::milliseconds limit) {
    // A reaped pid can't be waited for again, so later calls answer from here.
    if (status_) return status_;
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        // Checked before the deadline, so a limit of 0ms still makes one non-blocking check.
        pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            // Whatever it left behind (web processes) goes with it.
            kill(-pid_, SIGKILL);
            return status_;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
}

bool Child::running() { return pid_ > 0 && !wait_exit(0ms); }

void Child::kill_now() {
    // The group may not exist yet if the child has not reached setpgid, hence the second kill by
    // pid.
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    wait_exit(5s);
}

std::string Child::out() const { return read_file(out_); }
std::string Child::err() const { return read_file(err_); }

CommandOutput run_command(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    // Declared before the child, so the folder outlives the process that writes into it.
    TempDir logs;
    Child child(argv, logs.path());
    CommandOutput result;
    auto status = child.wait_exit(limit);
    if (!status) child.kill_now();
    result.status = status.value_or(-1);
    result.out = child.out();
    while (!result.out.empty() && result.out.back() == '\n') result.out.pop_back();
    return result;
}

Desktop::Desktop() {
    own_network_namespace();
    // mkdtemp's folder is the user's alone, as $XDG_RUNTIME_DIR must be.
    runtime_env_.emplace("XDG_RUNTIME_DIR", runtime_.path().string());
    // A display number of our own (the lock files in /tmp are shared with other
    // tests) and only the abstract socket, which the private namespace keeps ours.
    // A server that fails to start (number taken, keymap compile racing another
    // server) is tried again with another number.
    std::string number;
    std::random_device random;
    for (int attempt = 0; attempt < 10 && number.empty(); ++attempt) {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe");
        // Gives 100 to 30099, away from the low numbers real displays use.
        std::string display = std::to_string(100 + random() % 30000);
        xvfb_ = std::make_unique<Child>(std::vector<std::string>{"Xvfb", ":" + display, "-displayfd",
                                                                 std::to_string(fds[1]), "-screen", "0", "1920x1080x24",
                                                                 "-nolisten", "tcp", "-nolisten", "unix"},
                                        logs());
        // With the write end closed here, the read below ends when Xvfb exits without reporting a
        // number; otherwise it would block forever.
        close(fds[1]);
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
    }
    if (number.empty()) throw std::runtime_error("Xvfb did not start: " + xvfb_->err());
    display_ = ":" + number;
    display_env_.emplace("DISPLAY", display_);
    wayland_env_.emplace("WAYLAND_DISPLAY", std::nullopt);
    backend_env_.emplace("GDK_BACKEND", "x11");
    wm_ = std::make_unique<Child>(std::vector<std::string>{"openbox", "--sm-disable"}, logs());
    wait_until([] { return run_command({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).out.find("window id") != std::string::npos; });

    bus_ = std::make_unique<Child>(std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=1"},
                                   logs());
    std::string address;
    // The trailing line feed shows that the address was written completely.
    wait_until([&] {
        address = bus_->out();
        return address.find('\n') != std::string::npos;
    });
    address = address.substr(0, address.find('\n'));
    bus_env_.emplace("DBUS_SESSION_BUS_ADDRESS", address);
}

Desktop::~Desktop() {
    // Reverse of the start order, so the window manager goes before its display.
    bus_.reset();
    wm_.reset();
    xvfb_.reset();
}

std::string program_path(std::string_view name) { return std::string(KV_BUILD_DIR) + "/" + std::string(name); }

std::optional<std::string> find_main_window(std::chrono::milliseconds limit) {
    std::string id;
    wait_until(
        [&] {
            id = run_command({"xdotool", "search", "--name", "^Kelvarion Launcher$"}).out;
            return !id.empty();
        },
        limit);
    if (id.empty()) return std::nullopt;
    return id.substr(0, id.find('\n'));
}

bool window_viewable(const std::string& window) {
    return run_command({"xwininfo", "-id", window}).out.find("Map State: IsViewable") != std::string::npos;
}

bool window_minimized(const std::string& window) {
    return run_command({"xprop", "-id", window, "_NET_WM_STATE"}).out.find("_NET_WM_STATE_HIDDEN") != std::string::npos;
}

Geometry window_geometry(const std::string& window) {
    std::string info = run_command({"xwininfo", "-id", window}).out;
    // stoi skips the blanks after the label: "Width: 1280" gives 1280. A missing label gives 0.
    auto field = [&](const std::string& name) {
        auto at = info.find(name);
        return at == std::string::npos ? 0 : std::stoi(info.substr(at + name.size()));
    };
    return {field("Absolute upper-left X:"), field("Absolute upper-left Y:"), field("Width:"), field("Height:")};
}

}  // namespace kv::test
