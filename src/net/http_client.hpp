// The one HTTPS client of the process: API calls and file downloads alike. It only
// speaks "https", never follows redirects (a 3xx comes back with its Location), holds
// a connect limit and a read limit but no total limit, and pools its connections in
// one libcurl multi handle driven from the runtime itself. Answers are awaited from
// Asio coroutines: first the status and headers, then the body piece by piece. Bytes
// that arrive before the caller asks join the next piece; once 1 MiB waits untaken
// the transfer is paused, so a slow consumer holds the server back instead of
// filling memory.
// Not for: the platform's API rules (net/api.hpp) or URL parsing (net/url.hpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "core/app.hpp"
#include "core/deployment.hpp"
#include "core/error.hpp"
#include "core/state.hpp"

namespace kv {

// The most a body read whole may hold. Such bodies are answers, never files (those
// stream piece by piece), and real answers stay far below it.
inline constexpr std::size_t kWholeBodyLimit = 8 << 20;

struct HttpLimits {
    // Name resolution, TCP connection and TLS handshake together.
    std::chrono::milliseconds connect{12'000};
    // Status and headers within this time of the start; then each body piece within
    // this time of the previous one. Time spent paused by the caller does not count.
    std::chrono::milliseconds read{40'000};
};

struct HttpClientOptions {
    HttpLimits limits;
    std::string trust_ca_file;                      // extra trusted CA (PEM), or empty
    std::map<std::string, std::string> connect_to;  // "host:port" -> "host:port"
};

// The fixed limits with the deployment's trust and connection mapping.
HttpClientOptions http_options_for(const Deployment& deployment);

struct HttpHeader {
    std::string name;
    std::string value;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    // Sent as given, after Accept "*/*". Content-Type belongs here for a body.
    std::vector<HttpHeader> headers;
    std::optional<std::string> body;  // sent with Content-Length
};

struct HttpTransfer;
struct HttpClientCore;

// An answer whose status and headers have arrived. Dropping it before the body's end
// abandons the transfer (its connection is closed, not reused).
class HttpResponse {
public:
    HttpResponse(std::shared_ptr<HttpClientCore> client, std::shared_ptr<HttpTransfer> transfer);
    HttpResponse(HttpResponse&&) noexcept;
    HttpResponse& operator=(HttpResponse&&) noexcept;
    ~HttpResponse();

    int status() const;
    // Header lines of the final answer in arrival order; names as the server wrote them.
    const std::vector<HttpHeader>& headers() const;
    // The first header of that name, compared without regard to ASCII case.
    std::optional<std::string> header(std::string_view name) const;

    // The next piece of the body, nothing at its end, "offline" when the connection
    // fails or the read limit passes. Only one call may wait at a time.
    asio::awaitable<Result<std::optional<std::string>>> next_chunk();
    // The whole remaining body, "offline" as soon as it is known to exceed `limit`:
    // an announced length beyond it fails before any byte is taken, a body without
    // one (chunked, or ended by the close) once the bytes received pass it. The
    // transfer is then dropped with its connection.
    asio::awaitable<Result<std::string>> read_body(std::size_t limit = kWholeBodyLimit);

private:
    void abandon();

    std::shared_ptr<HttpClientCore> client_;
    std::shared_ptr<HttpTransfer> transfer_;
};

class HttpClient {
public:
    // Its sockets and timer live on `executor`; without one, on the executor of the
    // task that sends the first request. Tasks on any executor may send.
    explicit HttpClient(HttpClientOptions options);
    HttpClient(HttpClientOptions options, asio::any_io_executor executor);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends the request and waits for the status and headers. "offline" for any
    // failure before them: a scheme other than "https" (refused before connecting),
    // name resolution, connection, TLS, the connect limit, the read limit.
    asio::awaitable<Result<HttpResponse>> send(HttpRequest request);

private:
    std::shared_ptr<HttpClientCore> core_;
};

// Builds the process's shared client on `executor` (the runtime's network thread); runs
// once per state under its one-time guard, later callers (and those arriving meanwhile)
// get the same client.
void init_http_client(LauncherState& state, const Deployment& deployment, const asio::any_io_executor& executor);

// A reference to the shared client, made first when none exists yet.
std::shared_ptr<HttpClient> shared_http_client_ref(LauncherState& state, const Deployment& deployment,
                                                   const asio::any_io_executor& executor);
// The same for the App's state, on its runtime's network thread: a task that sends from
// another executor (the relay's own) does not draw every later transfer there.
std::shared_ptr<HttpClient> shared_http_client_ref(App& app);

}  // namespace kv
