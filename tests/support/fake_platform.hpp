// The remote platform, faked: an HTTPS server on 127.0.0.1 with a certificate from a
// test CA made at start, answering the routes a test registers and recording every
// request and every connection it accepted. Tests point the launcher at it with a
// deployment file (platform_host 127.0.0.1, trust_ca_file, connect_to 443 -> port).
//
//   FakePlatform platform;
//   platform.route("GET", "/api/launcher/servers", FakeResponse::json({{"servers", Json::array()}}));
//   platform.route("GET", "/files/a.bin", [](const RecordedRequest& r) { ...Range...; return FakeResponse{...}; });
//   auto file = platform.write_deployment(dir / "deployment.json");
//   HarnessProcess harness(platform_env(file));
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/deployment.hpp"
#include "temp_home.hpp"
#include "test_ca.hpp"

namespace kv::test {

struct RecordedRequest {
    std::string method;
    std::string target;  // as sent: path and query
    std::string path;    // the target up to "?"
    std::string query;   // after "?", empty without one
    std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
    std::string body;
    std::size_t connection = 0;  // which accepted TLS connection carried it, from 1

    // The first header of that name (ASCII case ignored).
    std::optional<std::string> header(std::string_view name) const;
};

struct Piece {
    std::chrono::milliseconds delay{0};  // waited before the bytes are written
    std::string bytes;
};

// Holds an answer back until the test opens it, so that the order of two answers is
// the test's and not the machine's. Each held answer waits at most 10 s, so that a client
// that waits for it first still gets it and fails the test instead of hanging.
class ResponseGate {
public:
    void open() { open_ = true; }
    bool is_open() const { return open_; }

private:
    std::atomic<bool> open_{false};
};

// What one route answers. The simple form is status, headers and body; the other
// fields script faults: a delay before anything is sent, the body as pieces over
// time, a wrong length, an abrupt close, or raw bytes instead of an HTTP answer.
struct FakeResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::chrono::milliseconds delay{0};
    std::vector<Piece> pieces;                    // written after the head, in place of body
    std::optional<std::uint64_t> content_length;  // default: the bytes of body or pieces
    bool chunked = false;                         // Transfer-Encoding: chunked, a chunk per piece
    bool close = false;                           // drop the connection (no TLS close) after writing
    std::optional<std::string> raw;               // written as they are, nothing added

    static FakeResponse json(const nlohmann::json& value, int status = 200);
    static FakeResponse text(int status, std::string body);
};

using FakeHandler = std::function<FakeResponse(const RecordedRequest&)>;

class FakePlatform {
public:
    FakePlatform();
    ~FakePlatform();
    FakePlatform(const FakePlatform&) = delete;
    FakePlatform& operator=(const FakePlatform&) = delete;

    std::uint16_t port() const;
    const TestCa& ca() const;
    const std::filesystem::path& ca_file() const;

    // Registers (or replaces) the answer for a method and an exact path (no query).
    void route(std::string method, std::string path, FakeHandler handler);
    void route(std::string method, std::string path, FakeResponse fixed);
    // For every path that starts with `prefix`; exact routes win.
    void route_prefix(std::string method, std::string prefix, FakeHandler handler);
    // Unrouted requests get 404.

    // Answers to this exact path wait, after their own delay, until `gate` opens.
    void hold(std::string path, std::shared_ptr<ResponseGate> gate);

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests_to(std::string_view path) const;
    // Waits until `count` requests for `path` have arrived; false after `limit`.
    bool wait_for_requests(std::string_view path, std::size_t count,
                           std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
    std::size_t tcp_connections() const;
    std::size_t tls_connections() const;
    void clear_records();

    // platform_host, download_hosts (eleven, the first 127.0.0.1), trust_ca_file and
    // connect_to "127.0.0.1:443" -> this server; `overrides` replace keys.
    nlohmann::json deployment_json(const nlohmann::json& overrides = nlohmann::json::object()) const;
    std::filesystem::path write_deployment(const std::filesystem::path& file,
                                           const nlohmann::json& overrides = nlohmann::json::object()) const;
    Deployment deployment(const nlohmann::json& overrides = nlohmann::json::object()) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Environment for a harness child: $KELVARION_DEPLOYMENT set, proxy variables removed
// (a proxy would also receive the mapped connections).
std::map<std::string, std::optional<std::string>> platform_env(const std::filesystem::path& deployment_file);

// Removes the proxy variables from this process for the object's life.
class NoProxyEnv {
public:
    NoProxyEnv();
    ~NoProxyEnv();
    NoProxyEnv(const NoProxyEnv&) = delete;
    NoProxyEnv& operator=(const NoProxyEnv&) = delete;

private:
    std::vector<std::unique_ptr<ScopedEnv>> vars_;
};

// Accepts TCP connections on 127.0.0.1 and never sends a byte: a peer that stalls
// the TLS handshake.
class SilentServer {
public:
    SilentServer();
    ~SilentServer();
    std::uint16_t port() const;
    std::size_t accepted() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace kv::test
