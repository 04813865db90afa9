// The game's side of a relay connection for tests and the fake Java program: the
// handshake frames a game sends, and a blocking loopback TCP client with time limits.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv::test {

// A handshake frame: length, packet id 0, `version` VarInt, the address, the port in
// two bytes big-endian and the next state (1 status, 2 login).
std::string handshake_frame(int next_state, std::string_view address = "127.0.0.1", std::uint16_t port = 25565,
                            std::uint32_t version = 767);

// What the game server receives for handshake_frame(2) once the relay put the 43
// characters of `ticket` in: the same id, version and port bytes around the 65-byte
// ticket host. Written out byte by byte, not through the relay's encoder.
std::string ticket_login_frame(std::string_view ticket);

class GameClient {
public:
    // Connects to 127.0.0.1:port; connected() tells whether it worked.
    explicit GameClient(std::uint16_t port);
    ~GameClient();
    GameClient(const GameClient&) = delete;
    GameClient& operator=(const GameClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    bool send(std::string_view bytes);
    void shutdown_write();
    // Exactly `count` bytes, or what arrived before the end, an error or `limit`.
    std::string read(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5));
    // Everything until the peer closes; nothing when `limit` passes first.
    std::optional<std::string> read_to_end(std::chrono::milliseconds limit = std::chrono::seconds(5));
    // True once the peer has closed its socket of this connection, whether or not its
    // end has reached this side yet: its state in /proc/net/tcp is past established.
    // Safe while another thread reads.
    bool peer_closed() const;

private:
    int fd_ = -1;
};

// True when a connection to 127.0.0.1:port is refused.
bool connection_refused(std::uint16_t port);

}  // namespace kv::test
