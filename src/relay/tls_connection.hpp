// A TLS client connection for the relay: OpenSSL reads the TCP socket's descriptor
// itself and hands its records straight to the socket, and Asio only waits until the
// socket is ready, so a record is not copied on its way. Everything runs on one
// thread; both copy directions may wait on the socket at the same time.
// Not for the relay's set-up order or its copying (upstream.hpp, relay.hpp).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "core/error.hpp"

typedef struct bio_st BIO;
typedef struct bio_method_st BIO_METHOD;
typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace kv {

// What the connections of one relay share: TLS 1.2 or later and the system's roots plus
// an extra trusted CA, read from disk once rather than for every game connection.
class TlsClientContext {
public:
    // `trust_ca_file`: an extra trusted CA, or empty. "offline" when a file cannot be read.
    static Result<std::shared_ptr<const TlsClientContext>> create(const std::string& trust_ca_file);
    ~TlsClientContext();
    TlsClientContext(const TlsClientContext&) = delete;
    TlsClientContext& operator=(const TlsClientContext&) = delete;

private:
    friend class TlsConnection;
    TlsClientContext() = default;

    SSL_CTX* context_ = nullptr;
    BIO_METHOD* writer_ = nullptr;
};

class TlsConnection {
public:
    // Over `context`, the certificate checked against `host` (a name, or an IP literal
    // against its IP entries, and then no server name sent). The socket is not yet
    // connected. "offline" when it cannot be prepared.
    static Result<std::unique_ptr<TlsConnection>> prepare(asio::any_io_executor executor,
                                                          std::shared_ptr<const TlsClientContext> context,
                                                          const std::string& host);
    ~TlsConnection();
    TlsConnection(const TlsConnection&) = delete;
    TlsConnection& operator=(const TlsConnection&) = delete;

    asio::ip::tcp::socket& socket() { return socket_; }

    // Over the connected socket; "offline" when it fails or the server is not trusted.
    asio::awaitable<Result<void>> handshake();
    // Some bytes, or 0 once the server's close notification arrived. "offline" for a
    // socket or TLS failure, a connection cut without that notification included.
    asio::awaitable<Result<std::size_t>> read_some(char* data, std::size_t size);
    // All of `size` bytes, or "offline".
    asio::awaitable<Result<void>> write(const char* data, std::size_t size);
    // Sends our close notification and does not wait for the server's: reading goes on.
    asio::awaitable<Result<void>> send_close_notify();

private:
    friend class TlsClientContext;  // installs write_to_socket in the shared writer
    explicit TlsConnection(asio::any_io_executor executor);
    static int write_to_socket(BIO* bio, const char* data, int length);
    // Waits for what OpenSSL asked for after a call that returned `result`; "offline"
    // when it failed instead.
    asio::awaitable<Result<void>> wait_for(int result);
    // Hands the socket what it takes now: that many bytes, 0 when it would block, nothing
    // after a failure, which also marks the connection broken.
    std::optional<std::size_t> send_now(const char* data, std::size_t size);
    // Sends what the socket takes now; false after a socket failure.
    bool send_unsent();
    // Waits until every record OpenSSL wrote is in the socket.
    asio::awaitable<Result<void>> flush();

    asio::ip::tcp::socket socket_;
    std::shared_ptr<const TlsClientContext> context_;
    SSL* ssl_ = nullptr;
    // Records the socket did not take at once, in order. OpenSSL is told every write
    // succeeded: a write of its own left pending would have to be retried with the
    // same bytes before any other, which a key update or an alert written while the
    // other direction reads breaks.
    std::string unsent_;
    bool broken_ = false;  // the socket failed while OpenSSL wrote to it
};

}  // namespace kv
