// The per-user show signal between instances: a datagram socket named
// "com.brenvale.kelvarion.show." + uid in a folder that only this user can enter,
// never in the abstract namespace, where any user could bind the name first. The
// running instance binds it and waits; a second start sends one datagram. A send
// with no listener is lost.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace kv {

std::string show_signal_name(uid_t uid);

// The socket's path: in $XDG_RUNTIME_DIR when that is an absolute path to a folder of
// this user that nobody else may enter (not a link), else in the private fallback
// folder "run" of the storage folder. Nothing when no such folder can be had or the
// path is too long for a socket address. Only with `make_folder` is the fallback
// folder created (mode 0700): the listener makes it, a sender never creates anything.
std::optional<std::filesystem::path> show_signal_path(bool make_folder);

// Sends one signal to `socket` (default: this user's). Failures are ignored.
void send_show_signal(const std::filesystem::path& socket);
void send_show_signal();

class ShowListener {
public:
    enum class Wake { shown, timeout, failed };

    // Binds `socket`; a socket file that no listener holds any more (left by an
    // instance that ended without cleaning up) is replaced. Nothing when a live
    // listener holds it or it cannot be bound.
    static std::optional<ShowListener> bind(const std::filesystem::path& socket);
    static std::optional<ShowListener> bind();

    ShowListener(ShowListener&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    ShowListener& operator=(ShowListener&&) = delete;
    ~ShowListener();

    // Waits until a signal of this user arrives, then drains every pending datagram,
    // so any number of signals sent meanwhile make one wake-up. No limit: wait forever.
    Wake wait(std::optional<std::chrono::milliseconds> limit = std::nullopt);

private:
    explicit ShowListener(int fd) : fd_(fd) {}
    // True when at least one pending datagram came from this user.
    bool drain();
    int fd_;
};

}  // namespace kv
