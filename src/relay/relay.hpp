// The loopback relay of the "aether" client: a listener on 127.0.0.1 that serves the
// game's connections one at a time, each set up towards the platform's game server
// (upstream.hpp) within 15 seconds and then copied both ways until it ends.
// Not for the byte format of the handshake (handshake.hpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <asio/awaitable.hpp>

#include "core/error.hpp"
#include "relay/upstream.hpp"
#include "runtime/runtime.hpp"

namespace kv {

inline constexpr std::chrono::seconds kRelaySetupDeadline{15};
inline constexpr std::size_t kRelayBufferSize = 8192;

struct RelayShared;

// The running relay. Dropping the handle does not stop it; `stop` does.
class RelayHandle {
public:
    RelayHandle(std::shared_ptr<RelayShared> shared, std::shared_ptr<void> keep, std::uint16_t port)
        : shared_(std::move(shared)), keep_(std::move(keep)), port_(port) {}

    std::uint16_t port() const { return port_; }

    // Aborts the accept loop and the connection it serves; returns once the listener
    // and both sides of that connection are closed. Safe to call more than once.
    asio::awaitable<void> stop();

private:
    std::shared_ptr<RelayShared> shared_;
    std::shared_ptr<void> keep_;  // the relay's thread lives at least as long
    std::uint16_t port_ = 0;
};

// Binds the listener on 127.0.0.1 with a port the system picks and starts the accept
// loop on the relay's own I/O thread; `runtime` tracks the relay as one of its tasks
// until it is stopped. "offline" when no address binds or the port cannot be read.
// `setup_deadline` is fixed in the program and shortened only by tests.
Result<RelayHandle> start_relay(Runtime& runtime, GameServerTarget target, TicketSource tickets,
                                std::chrono::milliseconds setup_deadline = kRelaySetupDeadline);

// The set-up deadline of each accepted connection in turn, called on the relay's thread:
// a test can shorten one connection's without racing the set-up of the others.
using SetupDeadlines = std::function<std::chrono::milliseconds()>;
Result<RelayHandle> start_relay(Runtime& runtime, GameServerTarget target, TicketSource tickets,
                                SetupDeadlines setup_deadlines);

// Stops `relay` when there is one and drops its handle.
asio::awaitable<void> stop_relay(std::optional<RelayHandle>& relay);

}  // namespace kv
