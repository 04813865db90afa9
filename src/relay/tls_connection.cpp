#include "relay/tls_connection.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <climits>

#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

namespace kv {

namespace {

bool is_ip_literal(const std::string& host) {
    asio::error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

// OpenSSL flushes after its handshake messages; the bytes are already with the socket
// or in the connection's queue, which the connection itself empties.
long writer_control(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int writer_create(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

}  // namespace

TlsClientContext::~TlsClientContext() {
    BIO_meth_free(writer_);
    SSL_CTX_free(context_);
}

Result<std::shared_ptr<const TlsClientContext>> TlsClientContext::create(const std::string& trust_ca_file) {
    // Owned from the start, so that every early return frees what was made.
    std::shared_ptr<TlsClientContext> shared(new TlsClientContext());
    SSL_CTX* context = shared->context_ = SSL_CTX_new(TLS_client_method());
    if (!context) return fail(Error::offline);
    if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1) return fail(Error::offline);
    if (SSL_CTX_set_default_verify_paths(context) != 1) return fail(Error::offline);
    if (!trust_ca_file.empty() && SSL_CTX_load_verify_locations(context, trust_ca_file.c_str(), nullptr) != 1) {
        return fail(Error::offline);
    }
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    // A renegotiation would let a write read from the socket while the other direction
    // waits for it to become readable, and leave that wait hanging over buffered bytes.
    SSL_CTX_set_options(context, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    // One read from the socket may bring several records.
    SSL_CTX_set_read_ahead(context, 1);

    BIO_METHOD* writer = shared->writer_ = BIO_meth_new(BIO_TYPE_SOURCE_SINK, "relay socket writer");
    if (!writer || BIO_meth_set_write(writer, &TlsConnection::write_to_socket) != 1 ||
        BIO_meth_set_ctrl(writer, writer_control) != 1 || BIO_meth_set_create(writer, writer_create) != 1) {
        return fail(Error::offline);
    }
    // Loading the roots may leave notes in the thread's error queue, which would make
    // the next call that only has to wait look like a failure.
    ERR_clear_error();
    return shared;
}

TlsConnection::TlsConnection(asio::any_io_executor executor) : socket_(std::move(executor)) {}

TlsConnection::~TlsConnection() {
    SSL_free(ssl_);  // with its two BIOs; the descriptor stays the socket's
}

Result<std::unique_ptr<TlsConnection>> TlsConnection::prepare(asio::any_io_executor executor,
                                                              std::shared_ptr<const TlsClientContext> context,
                                                              const std::string& host) {
    std::unique_ptr<TlsConnection> connection(new TlsConnection(std::move(executor)));
    if (!context) return fail(Error::offline);
    connection->context_ = std::move(context);
    SSL* ssl = connection->ssl_ = SSL_new(connection->context_->context_);
    if (!ssl) return fail(Error::offline);
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (is_ip_literal(host)) {
        // An address is checked against the certificate's IP entries; server name
        // indication carries host names only.
        if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) return fail(Error::offline);
    } else {
        if (SSL_set1_host(ssl, host.c_str()) != 1) return fail(Error::offline);
        if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1) return fail(Error::offline);
    }
    ERR_clear_error();
    return connection;
}

int TlsConnection::write_to_socket(BIO* bio, const char* data, int length) {
    auto* self = static_cast<TlsConnection*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    if (self->broken_ || length < 0) return -1;
    std::size_t sent = 0;
    // Behind queued bytes a record waits its turn.
    if (self->unsent_.empty()) {
        auto taken = self->send_now(data, static_cast<std::size_t>(length));
        if (!taken) return -1;
        sent = *taken;
    }
    self->unsent_.append(data + sent, static_cast<std::size_t>(length) - sent);
    return length;
}

std::optional<std::size_t> TlsConnection::send_now(const char* data, std::size_t size) {
    std::error_code ec;
    std::size_t sent = socket_.send(asio::buffer(data, size), 0, ec);
    if (!ec) return sent;
    if (ec == asio::error::would_block || ec == asio::error::try_again || ec == asio::error::interrupted) return 0;
    broken_ = true;
    return std::nullopt;
}

bool TlsConnection::send_unsent() {
    if (broken_) return false;
    if (unsent_.empty()) return true;
    auto sent = send_now(unsent_.data(), unsent_.size());
    if (!sent) return false;
    unsent_.erase(0, *sent);
    return true;
}

asio::awaitable<Result<void>> TlsConnection::flush() {
    for (;;) {
        if (!send_unsent()) co_return fail(Error::offline);
        if (unsent_.empty()) co_return Result<void>{};
        std::error_code ec;
        co_await socket_.async_wait(asio::socket_base::wait_write, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return fail(Error::offline);
    }
}

asio::awaitable<Result<void>> TlsConnection::wait_for(int result) {
    const int reason = SSL_get_error(ssl_, result);
    // Causes are dropped here; a stale one would turn the next want-read into a failure.
    ERR_clear_error();
    asio::socket_base::wait_type type;
    if (reason == SSL_ERROR_WANT_READ) {
        type = asio::socket_base::wait_read;
    } else if (reason == SSL_ERROR_WANT_WRITE) {
        type = asio::socket_base::wait_write;
    } else {
        co_return fail(Error::offline);
    }
    std::error_code ec;
    co_await socket_.async_wait(type, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return fail(Error::offline);
    co_return Result<void>{};
}

asio::awaitable<Result<void>> TlsConnection::handshake() {
    ERR_clear_error();
    std::error_code ec;
    socket_.non_blocking(true, ec);
    if (ec) co_return fail(Error::offline);
    BIO* reader = BIO_new_socket(socket_.native_handle(), BIO_NOCLOSE);
    BIO* writer = BIO_new(context_->writer_);
    if (!reader || !writer) {
        BIO_free(reader);
        BIO_free(writer);
        ERR_clear_error();
        co_return fail(Error::offline);
    }
    BIO_set_data(writer, this);
    SSL_set_bio(ssl_, reader, writer);
    for (;;) {
        const int result = SSL_connect(ssl_);
        if (auto flushed = co_await flush(); !flushed) co_return flushed;
        if (result == 1) co_return Result<void>{};
        if (auto waited = co_await wait_for(result); !waited) co_return waited;
    }
}

asio::awaitable<Result<std::size_t>> TlsConnection::read_some(char* data, std::size_t size) {
    const int length = static_cast<int>(std::min<std::size_t>(size, INT_MAX));
    for (;;) {
        const int result = SSL_read(ssl_, data, length);
        // Reading may answer the server (an alert, a key update); that goes out when the
        // socket takes it, or with the next write, and never holds up the reading.
        if (!send_unsent()) co_return fail(Error::offline);
        if (result > 0) co_return static_cast<std::size_t>(result);
        if (SSL_get_error(ssl_, result) == SSL_ERROR_ZERO_RETURN) co_return 0;
        if (auto waited = co_await wait_for(result); !waited) co_return fail(waited.error());
    }
}

asio::awaitable<Result<void>> TlsConnection::write(const char* data, std::size_t size) {
    while (size > 0) {
        const int result = SSL_write(ssl_, data, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
        if (result <= 0) {
            ERR_clear_error();
            co_return fail(Error::offline);
        }
        data += result;
        size -= static_cast<std::size_t>(result);
    }
    // The next buffer is read from the game only once this one is with the socket.
    co_return co_await flush();
}

asio::awaitable<Result<void>> TlsConnection::send_close_notify() {
    // 0 once ours is written and the server's not yet seen; 1 when that came first.
    const int result = SSL_shutdown(ssl_);
    if (result < 0) {
        ERR_clear_error();
        co_return fail(Error::offline);
    }
    co_return co_await flush();
}

}  // namespace kv
