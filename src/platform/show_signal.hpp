// The per-user show signal between instances: a datagram socket in the abstract
// namespace named "com.brenvale.kelvarion.show." + uid. The running instance binds it
// and waits; a second start sends one datagram. A send with no listener is lost.
// The abstract namespace is shared by every user of the machine, so the listener
// takes the sender's credentials from the kernel and ignores other users.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

namespace kv {

std::string show_signal_name(uid_t uid);

// Sends one signal to `name` (default: this user's). Failures are ignored.
void send_show_signal(const std::string& name);
void send_show_signal();

class ShowListener {
public:
    enum class Wake { shown, timeout, failed };

    // Binds `name`; nothing when it cannot be bound (another listener holds it).
    static std::optional<ShowListener> bind(const std::string& name);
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
