#include "game_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

namespace kv::test {
namespace {

// Written again here rather than taken from the relay, so that the game's side of a
// test never shares a fault with the code it checks.
std::string varint(std::uint64_t value) {
    std::string out;
    while (value > 0x7f) {
        out.push_back(static_cast<char>((value & 0x7f) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
    return out;
}

int connect_loopback(std::uint16_t port, int* error) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (error) *error = errno;
        ::close(fd);
        return -1;
    }
    return fd;
}

// Waits for bytes until `deadline` and takes up to `size` of them: their count, 0 at
// the end of the stream or after a failed read (a reset included), -1 when the
// deadline passed or the wait failed.
ssize_t receive_before(int fd, std::chrono::steady_clock::time_point deadline, char* buffer, std::size_t size) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return -1;
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return -1;
        ssize_t n = ::recv(fd, buffer, size, 0);
        if (n < 0 && errno == EINTR) continue;
        return n < 0 ? 0 : n;
    }
}

}  // namespace

std::string handshake_frame(int next_state, std::string_view address, std::uint16_t port, std::uint32_t version) {
    std::string packet = varint(0) + varint(version) + varint(address.size()) + std::string(address);
    packet.push_back(static_cast<char>(port >> 8));
    packet.push_back(static_cast<char>(port & 0xff));
    packet += varint(static_cast<std::uint64_t>(next_state));
    return varint(packet.size()) + packet;
}

std::string ticket_login_frame(std::string_view ticket) {
    std::string body = std::string("\x00\xff\x05\x41", 4) + "aether-ticket." + std::string(ticket) + ".invalid" +
                       std::string("\x63\xdd\x02", 3);
    return std::string(1, static_cast<char>(body.size())) + body;
}

GameClient::GameClient(std::uint16_t port) : fd_(connect_loopback(port, nullptr)) {}

GameClient::~GameClient() {
    if (fd_ >= 0) ::close(fd_);
}

bool GameClient::send(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void GameClient::shutdown_write() { ::shutdown(fd_, SHUT_WR); }

std::string GameClient::read(std::size_t count, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::string out;
    char buffer[16384];
    while (out.size() < count) {
        ssize_t n = receive_before(fd_, deadline, buffer, std::min(sizeof buffer, count - out.size()));
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

std::optional<std::string> GameClient::read_to_end(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::string out;
    char buffer[16384];
    for (;;) {
        ssize_t n = receive_before(fd_, deadline, buffer, sizeof buffer);
        if (n < 0) return std::nullopt;
        if (n == 0) return out;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

bool GameClient::peer_closed() const {
    sockaddr_in local{}, peer{};
    socklen_t length = sizeof local;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) return false;
    length = sizeof peer;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return true;
    // The table writes an address as its 32 bits in host order and a port as a number,
    // both in hex; the peer's socket has our two ends the other way round.
    auto end = [](const sockaddr_in& a) {
        char text[16];
        std::snprintf(text, sizeof text, "%08X:%04X", a.sin_addr.s_addr, ntohs(a.sin_port));
        return std::string(text);
    };
    const std::string wanted = end(peer) + " " + end(local);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    while (std::getline(table, line)) {
        auto at = line.find(wanted);
        if (at == std::string::npos) continue;
        return line.compare(at + wanted.size(), 3, " 01") != 0;  // 01: established
    }
    return true;  // no socket left at all
}

bool connection_refused(std::uint16_t port) {
    int error = 0;
    int fd = connect_loopback(port, &error);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    return error == ECONNREFUSED;
}

}  // namespace kv::test
