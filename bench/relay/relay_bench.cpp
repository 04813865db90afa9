// Relay benchmark, run by hand (not part of ctest): build/bench/relay/relay_bench [MiB]
//
// Bulk throughput from a loopback client through a relay to the TLS echo server and
// back, for our relay and for socat relaying the same bytes from TCP to the same TLS
// server; then the round-trip time of one small message through each, against the TLS
// server reached directly. Prints the ratios.
#include <openssl/ssl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <asio/awaitable.hpp>

#include "game_client.hpp"
#include "relay/relay.hpp"
#include "temp_home.hpp"
#include "test_ca.hpp"
#include "tls_echo.hpp"

// Starts a TLS echo server, our relay and a socat process in front of it, then sends the same
// traffic through each path and straight to the server. The plain TCP paths are driven by a
// GameClient, the direct one by DirectTls on OpenSSL. Each measuring function opens its own
// connection, sends the handshake frame before its clock starts, and returns 0 on failure. main
// keeps the best of the bulk runs, then subtracts the direct round trip from the other two to get
// the latency each relay adds.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t kBlock = 64 * 1024;
constexpr int kRoundTrips = 2000;

// Sends `total` bytes after the status handshake and reads the echo until all are back.
double throughput(std::uint16_t port, std::size_t total) {
    kv::test::GameClient client(port);
    if (!client.connected()) return 0;
    std::string block(kBlock, 'x');
    client.send(kv::test::handshake_frame(1));
    auto start = Clock::now();
    // Writing needs its own thread: if one thread sent everything before reading, the unread echo
    // would fill the buffers along the path and both directions would stall.
    std::thread writer([&] {
        // Sends whole blocks only, so total has to be a multiple of kBlock for the bytes sent to
        // match it.
        for (std::size_t sent = 0; sent < total; sent += kBlock) client.send(block);
    });
    std::size_t received = 0;
    while (received < total) {
        auto got = client.read(std::min(kBlock, total - received), 10s);
        if (got.empty()) break;
        received += got.size();
    }
    // Joined on the short-read path too: destroying a joinable std::thread ends the program, and
    // the writer uses this function's locals by reference.
    writer.join();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The echoed bytes are counted once, though they travel both ways: 1 GiB back in 2 s gives
    // 0.537 GB/s. A partial echo scores 0.
    return received == total ? static_cast<double>(total) / seconds / 1e9 : 0;
}

// Mean time for 32 bytes to go out and come back, one message at a time.
double round_trip_us(std::uint16_t port) {
    kv::test::GameClient client(port);
    if (!client.connected()) return 0;
    client.send(kv::test::handshake_frame(1));
    std::string message(32, 'm');
    for (int i = 0; i < 100; ++i) {  // warm-up
        client.send(message);
        client.read(message.size());
    }
    auto start = Clock::now();
    for (int i = 0; i < kRoundTrips; ++i) {
        client.send(message);
        if (client.read(message.size()).size() != message.size()) return 0;
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kRoundTrips;
}

// A TLS client of the echo server on a non-blocking socket, driven from one thread.
struct DirectTls {
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    int fd = -1;

    // On a failed connect or handshake ssl stays null, which is what callers test before using the
    // object.
    DirectTls(std::uint16_t port, const std::string& ca_file) {
        ctx = SSL_CTX_new(TLS_client_method());
        SSL_CTX_load_verify_locations(ctx, ca_file.c_str(), nullptr);
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
        SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE);
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        // Without this, Nagle's algorithm could hold back a small write while earlier data is
        // unacknowledged, and distort the round-trip times.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
        ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        if (SSL_connect(ssl) != 1) {
            SSL_free(ssl);
            ssl = nullptr;
        }
    }
    ~DirectTls() {
        if (ssl) SSL_free(ssl);
        // SSL_set_fd leaves ownership of the descriptor with the caller, so SSL_free does not
        // close it.
        if (fd >= 0) ::close(fd);
        SSL_CTX_free(ctx);
    }
};

// Bulk throughput straight to the echo server, sending and receiving in one loop.
double direct_throughput(std::uint16_t port, const std::string& ca_file, std::size_t total) {
    DirectTls tls(port, ca_file);
    if (!tls.ssl) return 0;
    std::string frame = kv::test::handshake_frame(1);
    SSL_write(tls.ssl, frame.data(), static_cast<int>(frame.size()));
    // Switched only after the handshake and the opening frame, which rely on blocking calls. From
    // here one thread can alternate between writing and reading without getting stuck in either.
    fcntl(tls.fd, F_SETFL, fcntl(tls.fd, F_GETFL) | O_NONBLOCK);
    std::string block(8192, 'x');
    std::vector<char> in(16384);
    std::size_t sent = 0, received = 0;
    auto start = Clock::now();
    while (received < total) {
        bool progress = false;
        if (sent < total) {
            // sent moves only on success, so a retry passes the same pointer and length, as
            // OpenSSL requires after a write that could not finish.
            int n = SSL_write(tls.ssl, block.data(), static_cast<int>(std::min(block.size(), total - sent)));
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                progress = true;
            }
        }
        // Tried on every pass, even after a successful write, so the echo keeps draining while
        // data is still going out.
        int n = SSL_read(tls.ssl, in.data(), static_cast<int>(in.size()));
        if (n > 0) {
            received += static_cast<std::size_t>(n);
            progress = true;
        } else if (SSL_get_error(tls.ssl, n) != SSL_ERROR_WANT_READ && SSL_get_error(tls.ssl, n) != SSL_ERROR_WANT_WRITE) {
            return 0;
        }
        if (!progress) {
            // Reached only when neither direction moved. POLLOUT is dropped once everything is
            // sent; a socket with room to write would otherwise wake poll at once and turn the
            // wait into a busy loop.
            pollfd p{tls.fd, static_cast<short>(POLLIN | (sent < total ? POLLOUT : 0)), 0};
            // Ten seconds without any readiness, or a poll error, counts as a failed run.
            if (::poll(&p, 1, 10000) <= 0) return 0;
        }
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return static_cast<double>(total) / seconds / 1e9;
}

// The same round trip straight over TLS to the echo server, no relay between.
double direct_round_trip_us(std::uint16_t port, const std::string& ca_file) {
    DirectTls tls(port, ca_file);
    if (!tls.ssl) return 0;
    std::string frame = kv::test::handshake_frame(1);
    SSL_write(tls.ssl, frame.data(), static_cast<int>(frame.size()));
    std::string message(32, 'm');
    char buffer[64];
    auto exchange = [&] {
        SSL_write(tls.ssl, message.data(), static_cast<int>(message.size()));
        int got = 0;
        // TLS may deliver the reply in pieces, so this reads until 32 bytes are in, asking only
        // for the rest so that it never takes more than one message. The bytes are counted, not
        // compared.
        while (got < static_cast<int>(message.size())) {
            int n = SSL_read(tls.ssl, buffer, static_cast<int>(message.size()) - got);
            if (n <= 0) return false;
            got += n;
        }
        return true;
    };
    // Warm-up; its results are dropped, because a broken connection shows up again in the measured
    // loop.
    for (int i = 0; i < 100; ++i) exchange();
    auto start = Clock::now();
    for (int i = 0; i < kRoundTrips; ++i) {
        if (!exchange()) return 0;
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kRoundTrips;
}

std::uint16_t free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // sin_port stays 0 from the initialiser, so bind lets the kernel choose a port, and
    // getsockname then reads back which one.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t length = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// socat from a TCP listener to the TLS server, verifying it against the test CA, with
// 8 KiB buffers like the relay's. Forks a child per connection.
pid_t start_socat(std::uint16_t listen_port, std::uint16_t tls_port, const std::string& ca_file) {
    std::vector<std::string> args = {
        "socat", "-b8192",
        "TCP-LISTEN:" + std::to_string(listen_port) + ",bind=127.0.0.1,reuseaddr,fork,nodelay",
        "OPENSSL:127.0.0.1:" + std::to_string(tls_port) + ",cafile=" + ca_file + ",verify=1,nodelay",
    };
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not change or go away before the spawn
    // call returns.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp looks socat up in PATH and returns an error number on failure, not -1.
    if (posix_spawnp(&pid, "socat", nullptr, nullptr, argv.data(), environ) != 0) return -1;
    // The spawn returns before socat is listening. This polls until the port stops refusing
    // connections, for about 2 s of sleeps at most.
    for (int i = 0; i < 200 && kv::test::connection_refused(listen_port); ++i) std::this_thread::sleep_for(10ms);
    return pid;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    // Each MiB is 16 blocks of kBlock, so the writer in throughput() ends exactly on total.
    const std::size_t total = mib * 1024 * 1024;
    kv::test::TempDir dir;
    kv::test::TestCa ca;
    const std::string ca_file = (dir.path() / "ca.pem").native();
    // The file has to exist before the relay, socat and the direct client are given its path.
    ca.write_ca(ca_file);
    kv::test::TlsEcho echo(ca);

    kv::Runtime runtime(std::getenv("KV_THREADS") ? std::atoi(std::getenv("KV_THREADS")) : 4);
    // Stands in for a real ticket source: it completes at once with an empty JSON object.
    auto tickets = []() -> asio::awaitable<kv::Result<kv::Json>> { co_return kv::Json::object(); };
    auto relay = kv::start_relay(runtime, {"127.0.0.1", ca_file, echo.address()}, tickets);
    if (!relay) {
        std::fprintf(stderr, "relay did not start\n");
        return 1;
    }
    std::uint16_t socat_port = free_port();
    pid_t socat = start_socat(socat_port, echo.port(), ca_file);
    if (socat < 0) {
        std::fprintf(stderr, "socat did not start (apt-get install socat)\n");
        return 1;
    }

    std::printf("bulk: %zu MiB each way through the relay to the TLS echo server and back\n", mib);
    double ours = 0, theirs = 0, direct_bulk = 0;
    for (int round = 0; round < 3; ++round) {  // best of three for each
        // The three paths take turns within a round, so a slow spell of the machine is less likely
        // to hit just one of them. A failed run returns 0 and cannot displace a good result.
        ours = std::max(ours, throughput(relay->port(), total));
        theirs = std::max(theirs, throughput(socat_port, total));
        direct_bulk = std::max(direct_bulk, direct_throughput(echo.port(), ca_file, total));
    }
    std::printf("  relay      %.3f GB/s\n  socat      %.3f GB/s\n  direct TLS %.3f GB/s (no relay)\n", ours, theirs,
                direct_bulk);
    std::printf("  relay/socat %.2f\n", theirs > 0 ? ours / theirs : 0);

    double direct = direct_round_trip_us(echo.port(), ca_file);
    double via_relay = round_trip_us(relay->port());
    double via_socat = round_trip_us(socat_port);
    std::printf("round trip of 32 bytes (mean of %d):\n", kRoundTrips);
    std::printf("  direct TLS %.1f us\n  relay      %.1f us (+%.1f us)\n  socat      %.1f us (+%.1f us)\n", direct,
                via_relay, via_relay - direct, via_socat, via_socat - direct);
    // Compares only what each relay adds over direct TLS: with 50 us direct, 80 us through the
    // relay and 110 us through socat, it is 30 / 60 = 0.50. Below 1 the relay adds less. If socat
    // adds nothing measurable, 0 is printed instead of dividing.
    std::printf("  added latency relay/socat %.2f\n",
                via_socat - direct > 0 ? (via_relay - direct) / (via_socat - direct) : 0);

    kill(socat, SIGTERM);
    // Reaps the terminated child, so it does not stay behind as a zombie while this process
    // finishes.
    waitpid(socat, nullptr, 0);
    return 0;
}
