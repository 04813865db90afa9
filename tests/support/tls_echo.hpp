// The platform's game server, faked: TLS on 127.0.0.1 with a certificate from the test
// CA. Each connection's first frame (a VarInt length and that many bytes) is recorded
// as received; everything after it is echoed. When the client sends its close
// notification the server writes `farewell`, then closes too. Options make it ask for
// a TLS 1.3 key update with every echo, or drop the connection without a close
// notification.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "test_ca.hpp"

namespace kv::test {

struct TlsEchoOptions {
    std::vector<std::string> names = {"127.0.0.1"};  // the certificate's names
    std::string farewell = "";                       // written after the client's close
    bool key_updates = false;  // each echo goes out after a key update that asks the client for one too
    std::size_t cut_after = 0;  // when nonzero, the TCP connection is closed once this many bytes were echoed
    // TCP_NODELAY on each connection, as a game server sets it: without it a small echo
    // written behind the session tickets waits for the client's delayed ACK.
    bool no_delay = false;
};

class TlsEcho {
public:
    explicit TlsEcho(const TestCa& ca, TlsEchoOptions options = {});
    ~TlsEcho();
    TlsEcho(const TlsEcho&) = delete;
    TlsEcho& operator=(const TlsEcho&) = delete;

    std::uint16_t port() const;
    // "127.0.0.1:" + port, for a deployment's connect_to.
    std::string address() const;

    // The first frame of every connection that sent a whole one, in arrival order.
    std::vector<std::string> frames() const;
    // Waits until `count` frames have arrived; false after `limit`.
    bool wait_for_frames(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
    // TLS handshakes completed.
    std::size_t handshakes() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace kv::test
