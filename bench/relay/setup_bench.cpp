// Relay set-up benchmark, run by hand (not part of ctest):
//   build/bench/relay/relay_setup_bench [connections per run [runs]]
//
// The time from the game's connect to the first byte the server sends back through the
// relay, against the same byte over a direct TLS connection of our own client to the
// same TLS echo server. Both trust the system's roots plus the test CA and check the
// server's address; the direct client builds its context once, before it measures, as
// a relay's set-up should find its context ready. A status handshake asks for no
// ticket, so the ticket request is left out. Connections alternate between the two
// paths; each run prints the mean of each, and the end the medians over the runs and
// their ratio. The key exchange is whatever the machine's OpenSSL settings choose for
// all three parties alike.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <asio/awaitable.hpp>

#include "await_task.hpp"
#include "game_client.hpp"
#include "relay/relay.hpp"
#include "temp_home.hpp"
#include "test_ca.hpp"
#include "tls_echo.hpp"
#include "median.hpp"

namespace {

using kv::bench::median;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// What the game sends: a status handshake and one byte for the server to echo.
const std::string kOpening = kv::test::handshake_frame(1) + "x";

// Through the relay: connect, send, wait for the echo. Then the game ends the
// connection and waits until the relay has closed its side, so that the next connect
// finds the relay accepting again; that part is not measured.
double through_relay_us(std::uint16_t port) {
    auto start = Clock::now();
    kv::test::GameClient game(port);
    if (!game.connected() || !game.send(kOpening) || game.read(1, 10s) != "x") return -1;
    double took = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    game.shutdown_write();
    if (!game.read_to_end(10s)) return -1;
    return took;
}

struct DirectClient {
    SSL_CTX* context = nullptr;

    explicit DirectClient(const std::string& ca_file) {
        context = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
        SSL_CTX_set_default_verify_paths(context);
        SSL_CTX_load_verify_locations(context, ca_file.c_str(), nullptr);
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    }
    ~DirectClient() { SSL_CTX_free(context); }

    // The same opening straight to the TLS server: connect, handshake, send, read.
    double opening_us(std::uint16_t port) const {
        auto start = Clock::now();
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        double took = -1;
        SSL* ssl = nullptr;
        char byte = 0;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && (ssl = SSL_new(context)) &&
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), "127.0.0.1") == 1 && SSL_set_fd(ssl, fd) == 1 &&
            SSL_connect(ssl) == 1 && SSL_write(ssl, kOpening.data(), static_cast<int>(kOpening.size())) > 0 &&
            SSL_read(ssl, &byte, 1) == 1 && byte == 'x') {
            took = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        ::close(fd);
        return took;
    }
};

double mean(const std::vector<double>& values) {
    double sum = 0;
    for (double v : values) sum += v;
    return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

}  // namespace

int main(int argc, char** argv) {
    const int connections = argc > 1 ? std::atoi(argv[1]) : 200;
    const int runs = std::max(5, argc > 2 ? std::atoi(argv[2]) : 7);
    kv::test::TempDir dir;
    kv::test::TestCa ca;
    const std::string ca_file = (dir.path() / "ca.pem").native();
    ca.write_ca(ca_file);
    kv::test::TlsEcho echo(ca, {.no_delay = true});

    kv::Runtime runtime(2);
    auto tickets = []() -> asio::awaitable<kv::Result<kv::Json>> { co_return kv::Json::object(); };
    auto relay = kv::start_relay(runtime, {"127.0.0.1", ca_file, echo.address()}, tickets);
    if (!relay) {
        std::fprintf(stderr, "relay did not start\n");
        return 1;
    }
    DirectClient direct(ca_file);
    for (int i = 0; i < 20; ++i) {  // warm-up of both paths and the server
        through_relay_us(relay->port());
        direct.opening_us(echo.port());
    }

    std::printf("set-up: connect to the first byte back, %d connections per run, load %s\n", connections,
                load_average().c_str());
    std::vector<double> relay_means, direct_means;
    for (int run = 0; run < runs; ++run) {
        std::vector<double> via_relay, straight;
        for (int i = 0; i < connections; ++i) {
            double a = through_relay_us(relay->port());
            double b = direct.opening_us(echo.port());
            if (a < 0 || b < 0) {
                std::fprintf(stderr, "a connection failed (relay %.0f, direct %.0f)\n", a, b);
                return 1;
            }
            via_relay.push_back(a);
            straight.push_back(b);
        }
        relay_means.push_back(mean(via_relay));
        direct_means.push_back(mean(straight));
        std::printf("  run %d: relay %.1f us, direct TLS %.1f us, ratio %.3f\n", run + 1, relay_means.back(),
                    direct_means.back(), relay_means.back() / direct_means.back());
    }
    const double ours = median(relay_means), theirs = median(direct_means);
    std::printf("median of %d runs: relay %.1f us, direct TLS %.1f us (the relay adds %.1f us)\n", runs, ours,
                theirs, ours - theirs);
    std::printf("  relay/direct %.3f (at most 1.1 wanted)\n", theirs > 0 ? ours / theirs : 0);
    std::printf("load after: %s\n", load_average().c_str());

    kv::test::await_task(runtime, [](kv::RelayHandle& handle) -> asio::awaitable<bool> {
        co_await handle.stop();
        co_return true;
    }(*relay));
    return 0;
}
