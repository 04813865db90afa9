/*
 * Runs an HTTPS server on loopback in a thread of its own, answering from routes that tests
 * register and recording what was asked. A coroutine per connection parses a request, looks up its
 * handler, records the request, calls the handler, waits for the delay and gate, and writes the
 * response. One mutex guards the routes, gates, records and counters that the test and I/O threads
 * share, and a condition variable wakes a test waiting for requests. The deployment helpers
 * produce settings that lead a client to the server's real port. A second, smaller server accepts
 * connections and sends nothing.
 */
#include "fake_platform.hpp"

#include "loopback_tls.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <stdexcept>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <asio/buffer.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/redirect_error.hpp>
#include <asio/ssl.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

namespace kv::test {
namespace {

using asio::ip::tcp;

// This form of std::equal also compares lengths, so "Host" and "Hosts" differ. The casts matter
// because tolower is undefined for negative char values.
bool iequals(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// The result is a view into the argument and is valid only as long as that text is.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

std::string reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 206: return "Partial Content";
        case 302: return "Found";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 416: return "Range Not Satisfiable";
        case 426: return "Upgrade Required";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

// Both spellings are listed because programs differ in which one they read.
const char* const kProxyVars[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                  "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

}  // namespace

// The name is matched without regard to case, and the first of several equal headers wins.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (iequals(n, name)) return v;
    }
    return std::nullopt;
}

FakeResponse FakeResponse::json(const nlohmann::json& value, int status) {
    FakeResponse r;
    r.status = status;
    r.headers = {{"Content-Type", "application/json"}};
    r.body = value.dump();
    return r;
}

FakeResponse FakeResponse::text(int status, std::string body) {
    FakeResponse r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

// io is declared before the acceptor that refers to it, so it is built first and destroyed later.
struct FakePlatform::Impl {
    TestCa ca;
    TempDir dir;
    std::filesystem::path ca_file;
    asio::io_context io;
    asio::ssl::context tls{asio::ssl::context::tls_server};
    tcp::acceptor acceptor{io};
    std::thread thread;

    // Guards the members from exact down to tls_count; changed is signalled when a handshake
    // completes or a request is recorded.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::map<std::pair<std::string, std::string>, FakeHandler> exact;
    // Keyed by path alone, so a gate holds requests of every method to that path.
    std::map<std::string, std::shared_ptr<ResponseGate>> held;
    std::vector<std::pair<std::pair<std::string, std::string>, FakeHandler>> prefixed;
    std::vector<RecordedRequest> records;
    std::size_t tcp_count = 0;
    std::size_t tls_count = 0;

    Impl() {
        ca_file = dir.path() / "test-ca.pem";
        ca.write_ca(ca_file);
        listen_tls_on_loopback(tls, acceptor, ca.issue({"127.0.0.1"}));
        // The accept loop is queued before the thread starts; run() on a context without work
        // would return at once and leave nobody to serve.
        asio::co_spawn(io, accept_loop(), asio::detached);
        thread = std::thread([this] { io.run(); });
    }

    // stop() makes run() return without waiting for open connections, and the join keeps the
    // thread from using members that are about to be destroyed.
    ~Impl() {
        io.stop();
        thread.join();
    }

    // Returns a shared pointer, so the gate stays alive while a session waits on it after the lock
    // is released, even if hold replaces it meanwhile.
    std::shared_ptr<ResponseGate> held_by(const std::string& path) {
        std::lock_guard lock(mutex);
        auto it = held.find(path);
        return it != held.end() ? it->second : nullptr;
    }

    // An exact route beats a prefix, and among prefixes the first registered wins. The handler is
    // returned as a copy so that it runs outside the lock; it may therefore call route or requests
    // itself without a deadlock.
    FakeHandler find(const std::string& method, const std::string& path) {
        std::lock_guard lock(mutex);
        if (auto it = exact.find({method, path}); it != exact.end()) return it->second;
        for (const auto& [key, handler] : prefixed) {
            if (key.first == method && path.starts_with(key.second)) return handler;
        }
        return nullptr;
    }

    asio::awaitable<void> accept_loop() {
        for (;;) {
            std::error_code ec;
            tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
            {
                // Counted before the handshake, so a client that rejects the certificate raises
                // this count but not tls_count.
                std::lock_guard lock(mutex);
                ++tcp_count;
            }
            // Each connection has its own coroutine, so one held response does not stop others
            // from being accepted and answered.
            asio::co_spawn(io, session(std::move(socket)), asio::detached);
        }
    }

    // Suspends just the calling coroutine. A sleeping thread would stall every connection, since
    // they all share the one I/O thread.
    static asio::awaitable<void> pause(std::chrono::milliseconds delay) {
        if (delay.count() <= 0) co_return;
        asio::steady_timer timer(co_await asio::this_coro::executor, delay);
        std::error_code ec;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }

    static asio::awaitable<void> wait_open(const std::shared_ptr<ResponseGate>& gate) {
        using namespace std::chrono_literals;
        // Polls in 2 ms steps so that another thread can open the gate without touching io. After
        // 10 seconds of counted steps the response goes out anyway, and a null gate passes at
        // once.
        for (auto waited = 0ms; gate && !gate->is_open() && waited < 10s; waited += 2ms) co_await pause(2ms);
    }

    // Serves one connection, request after request, until the peer closes, a read or write fails,
    // the request line is malformed, or either side asks to close.
    asio::awaitable<void> session(tcp::socket socket) {
        std::error_code ec;
        // Head and body go out as separate records; Nagle would hold the second one
        // for the peer's delayed acknowledgement.
        socket.set_option(tcp::no_delay(true), ec);
        asio::ssl::stream<tcp::socket> stream(std::move(socket), tls);
        co_await stream.async_handshake(asio::ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        std::size_t connection;
        {
            std::lock_guard lock(mutex);
            // Numbers start at 1 in the order handshakes complete. Each request carries its
            // connection's number, which lets a test see whether a connection was reused.
            connection = ++tls_count;
            changed.notify_all();
        }
        // Lives across rounds because a read may go past the blank line: the start of the body, or
        // of the next request, can already be in here.
        std::string buffer;
        for (;;) {
            std::size_t head_end = co_await asio::async_read_until(
                stream, asio::dynamic_buffer(buffer), "\r\n\r\n", asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
            RecordedRequest request;
            request.connection = connection;
            // A view into buffer, valid only until the erase below; what the request keeps is
            // copied out first.
            std::string_view head(buffer.data(), head_end);
            std::size_t line_end = head.find("\r\n");
            std::string_view first = head.substr(0, line_end);
            // The first and last space delimit the target: "GET /a?b=1 HTTP/1.1" gives target
            // "/a?b=1", path "/a" and query "b=1". With fewer than two spaces the connection ends
            // without an answer.
            auto sp1 = first.find(' ');
            auto sp2 = first.rfind(' ');
            if (sp1 == std::string_view::npos || sp2 == sp1) co_return;
            request.method = std::string(first.substr(0, sp1));
            request.target = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
            auto q = request.target.find('?');
            request.path = request.target.substr(0, q);
            if (q != std::string::npos) request.query = request.target.substr(q + 1);
            std::size_t pos = line_end + 2;
            std::size_t length = 0;
            bool close_after = false;
            while (pos < head.size()) {
                std::size_t end = head.find("\r\n", pos);
                std::string_view line = head.substr(pos, end - pos);
                pos = end + 2;
                if (line.empty()) break;
                auto colon = line.find(':');
                if (colon == std::string_view::npos) continue;
                std::string name(trim(line.substr(0, colon)));
                std::string value(trim(line.substr(colon + 1)));
                // Only this header announces a body; without it the length stays 0 and the body is
                // empty.
                if (iequals(name, "Content-Length")) length = std::stoull(value);
                if (iequals(name, "Connection") && iequals(value, "close")) close_after = true;
                request.headers.emplace_back(std::move(name), std::move(value));
            }
            buffer.erase(0, head_end);
            // Reads just what is missing: with a length of 10 and 4 bytes already buffered, 6
            // more.
            if (buffer.size() < length) {
                co_await asio::async_read(stream, asio::dynamic_buffer(buffer), asio::transfer_exactly(length - buffer.size()),
                                          asio::redirect_error(asio::use_awaitable, ec));
                if (ec) co_return;
            }
            request.body = buffer.substr(0, length);
            buffer.erase(0, length);

            FakeHandler handler = find(request.method, request.path);
            {
                std::lock_guard lock(mutex);
                // Recorded before the handler runs and before any delay or gate, so a test can
                // wait for a request to arrive while its response is still held back.
                records.push_back(request);
                changed.notify_all();
            }
            FakeResponse response = handler ? handler(request) : FakeResponse::text(404, "not found");
            co_await pause(response.delay);
            // The gate is looked up after the handler and the delay, so one registered in the
            // meantime still takes effect.
            co_await wait_open(held_by(request.path));
            if (!co_await write_response(stream, response)) co_return;
            if (response.close) {
                // Closes the socket without a TLS shutdown, so the peer sees a connection that
                // broke off; the branch below ends it with a proper one.
                stream.lowest_layer().close(ec);
                co_return;
            }
            if (close_after) {
                co_await stream.async_shutdown(asio::redirect_error(asio::use_awaitable, ec));
                co_return;
            }
        }
    }

    // Sends the head and r.body in one write, then each piece after its own delay. False means a
    // write failed and the session must end.
    static asio::awaitable<bool> write_response(asio::ssl::stream<tcp::socket>& stream, const FakeResponse& r) {
        std::error_code ec;
        auto send = [&](const std::string& bytes) -> asio::awaitable<bool> {
            if (bytes.empty()) co_return true;
            co_await asio::async_write(stream, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
            co_return !ec;
        };
        // A raw response replaces everything: status, headers, body and pieces are ignored.
        if (r.raw) co_return co_await send(*r.raw);
        std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + reason(r.status) + "\r\n";
        bool has_length = false;
        for (const auto& [n, v] : r.headers) {
            if (iequals(n, "Content-Length")) has_length = true;
            head += n + ": " + v + "\r\n";
        }
        std::uint64_t body_size = r.body.size();
        for (const Piece& p : r.pieces) body_size += p.bytes.size();
        if (r.chunked) {
            // A chunked response gets no length from here. Otherwise a Content-Length among the
            // handler's headers wins, then content_length, then the counted size; the first two
            // can promise more bytes than are sent, as a broken-off file needs.
            head += "Transfer-Encoding: chunked\r\n";
        } else if (!has_length) {
            head += "Content-Length: " + std::to_string(r.content_length.value_or(body_size)) + "\r\n";
        }
        head += "\r\n";
        // Wraps bytes as one chunk: 26 bytes become "1a\r\n", the bytes and "\r\n". Empty input
        // stays empty because a chunk of size zero would end the body early.
        auto framed = [&](const std::string& bytes) {
            if (!r.chunked || bytes.empty()) return bytes;
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
            return size + bytes + "\r\n";
        };
        if (!co_await send(head + framed(r.body))) co_return false;
        for (const Piece& p : r.pieces) {
            co_await pause(p.delay);
            if (!co_await send(framed(p.bytes))) co_return false;
        }
        // With close set the final zero chunk is left out, so the client sees a chunked body that
        // was cut off.
        if (r.chunked && !r.close) {
            if (!co_await send("0\r\n\r\n")) co_return false;
        }
        co_return true;
    }
};

FakePlatform::FakePlatform() : impl_(std::make_unique<Impl>()) {}
FakePlatform::~FakePlatform() = default;

std::uint16_t FakePlatform::port() const { return impl_->acceptor.local_endpoint().port(); }
const TestCa& FakePlatform::ca() const { return impl_->ca; }
const std::filesystem::path& FakePlatform::ca_file() const { return impl_->ca_file; }

// Registering the same method and path again replaces the handler, also while the server runs;
// later lookups get the new one.
void FakePlatform::route(std::string method, std::string path, FakeHandler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->exact[{std::move(method), std::move(path)}] = std::move(handler);
}

void FakePlatform::route(std::string method, std::string path, FakeResponse fixed) {
    route(std::move(method), std::move(path), [fixed](const RecordedRequest&) { return fixed; });
}

void FakePlatform::route_prefix(std::string method, std::string prefix, FakeHandler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->prefixed.push_back({{std::move(method), std::move(prefix)}, std::move(handler)});
}

void FakePlatform::hold(std::string path, std::shared_ptr<ResponseGate> gate) {
    std::lock_guard lock(impl_->mutex);
    impl_->held[std::move(path)] = std::move(gate);
}

// A copy, because the I/O thread may go on adding to the list.
std::vector<RecordedRequest> FakePlatform::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->records;
}

std::vector<RecordedRequest> FakePlatform::requests_to(std::string_view path) const {
    std::lock_guard lock(impl_->mutex);
    std::vector<RecordedRequest> out;
    for (const auto& r : impl_->records) {
        if (r.path == path) out.push_back(r);
    }
    return out;
}

// The condition is checked before the first wait, so requests already recorded count. It recounts
// the list at each wake-up and returns false if the limit passes first.
bool FakePlatform::wait_for_requests(std::string_view path, std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, limit, [&] {
        std::size_t n = 0;
        for (const auto& r : impl_->records) n += r.path == path ? 1 : 0;
        return n >= count;
    });
}

std::size_t FakePlatform::tcp_connections() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->tcp_count;
}

std::size_t FakePlatform::tls_connections() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->tls_count;
}

// Drops only the requests; the connection counters and connection numbers carry on.
void FakePlatform::clear_records() {
    std::lock_guard lock(impl_->mutex);
    impl_->records.clear();
}

nlohmann::json FakePlatform::deployment_json(const nlohmann::json& overrides) const {
    Deployment defaults = default_deployment();
    std::vector<std::string> hosts = defaults.download_hosts;
    // Needs at least one default host, and keeps the others.
    hosts.front() = "127.0.0.1";
    nlohmann::json j = {
        {"platform_host", "127.0.0.1"},
        {"download_hosts", hosts},
        {"trust_ca_file", ca_file().string()},
        {"connect_to", {{"127.0.0.1:443", "127.0.0.1:" + std::to_string(port())}}},
    };
    for (const auto& [key, value] : overrides.items()) j[key] = value;
    return j;
}

std::filesystem::path FakePlatform::write_deployment(const std::filesystem::path& file,
                                                     const nlohmann::json& overrides) const {
    write_file(file, deployment_json(overrides).dump());
    return file;
}

// Builds on the same JSON that write_deployment saves, and throws if that is rejected, so a bad
// override stops the test with a message.
Deployment FakePlatform::deployment(const nlohmann::json& overrides) const {
    auto d = apply_deployment_json(default_deployment(), deployment_json(overrides).dump());
    if (!d) throw std::runtime_error("fake platform deployment: " + d.error());
    return *d;
}

std::map<std::string, std::optional<std::string>> platform_env(const std::filesystem::path& deployment_file) {
    std::map<std::string, std::optional<std::string>> env;
    for (const char* name : kProxyVars) env[name] = std::nullopt;
    env["KELVARION_DEPLOYMENT"] = deployment_file.string();
    return env;
}

NoProxyEnv::NoProxyEnv() {
    // The guards stay in vars_, so the proxy variables are overridden for as long as this object
    // lives.
    for (const char* name : kProxyVars) vars_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
}

NoProxyEnv::~NoProxyEnv() = default;

struct SilentServer::Impl {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    // Keeps accepted sockets open; letting one go would close it, and the client would see an end
    // instead of silence. Only the I/O thread adds to it, while count is atomic because tests read
    // it from their own thread.
    std::vector<tcp::socket> held;
    std::atomic<std::size_t> count{0};
    std::thread thread;

    Impl() {
        // Port 0 lets the kernel choose; port() reads the choice back from the acceptor.
        tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
        acceptor.open(endpoint.protocol());
        acceptor.bind(endpoint);
        acceptor.listen();
        asio::co_spawn(
            io,
            [this]() -> asio::awaitable<void> {
                for (;;) {
                    std::error_code ec;
                    tcp::socket s = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
                    if (ec) co_return;
                    held.push_back(std::move(s));
                    ++count;
                }
            },
            asio::detached);
        thread = std::thread([this] { io.run(); });
    }
    ~Impl() {
        io.stop();
        thread.join();
    }
};

SilentServer::SilentServer() : impl_(std::make_unique<Impl>()) {}
SilentServer::~SilentServer() = default;
std::uint16_t SilentServer::port() const { return impl_->acceptor.local_endpoint().port(); }
std::size_t SilentServer::accepted() const { return impl_->count; }

}  // namespace kv::test
