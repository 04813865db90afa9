/*
 * Runs a TLS echo server on one background thread, with an asio coroutine for the accept loop and
 * one for each connection. A connection handshakes, has its first frame recorded, then is echoed
 * until the client closes. Frames and the handshake count are shared with the test's threads under
 * one mutex, and a condition variable wakes those waiting for frames.
 */
#include "tls_echo.hpp"

#include "loopback_tls.hpp"

#include <openssl/ssl.h>

#include <array>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <asio/buffer.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/ssl.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

namespace kv::test {

using asio::ip::tcp;

struct TlsEcho::Impl {
    TlsEchoOptions options;
    asio::io_context io;
    asio::ssl::context tls{asio::ssl::context::tls_server};
    tcp::acceptor acceptor{io};
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<std::string> frames;
    std::size_t handshakes = 0;
    std::thread thread;

    Impl(const TestCa& ca, TlsEchoOptions opts) : options(std::move(opts)) {
        listen_tls_on_loopback(tls, acceptor, ca.issue(options.names));
        // Spawned before the thread starts, because io.run() returns at once when it has no work.
        asio::co_spawn(io, accept_loop(), asio::detached);
        thread = std::thread([this] { io.run(); });
    }

    ~Impl() {
        // Stopping makes run() return even with connections still pending; the join then ensures
        // that no coroutine runs while the members are destroyed.
        io.stop();
        thread.join();
    }

    asio::awaitable<void> accept_loop() {
        for (;;) {
            std::error_code ec;
            tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
            asio::co_spawn(io, serve(std::move(socket)), asio::detached);
        }
    }

    void record(std::string frame) {
        std::lock_guard lock(mutex);
        frames.push_back(std::move(frame));
        changed.notify_all();
    }

    asio::awaitable<void> serve(tcp::socket socket) {
        std::error_code ec;
        if (options.no_delay) socket.set_option(tcp::no_delay(true), ec);
        asio::ssl::stream<tcp::socket> stream(std::move(socket), tls);
        // Each operation given this token writes its outcome to ec instead of throwing, so ec must
        // be checked before the next co_await overwrites it.
        auto token = asio::redirect_error(asio::use_awaitable, ec);
        co_await stream.async_handshake(asio::ssl::stream_base::server, token);
        if (ec) co_return;
        {
            std::lock_guard lock(mutex);
            ++handshakes;
        }

        std::string frame;
        std::size_t length = 0;
        // A VarInt carries seven bits per byte, lowest group first, and a set top bit means
        // another byte follows. The bytes AC 02 give 44 + (2 << 7) = 300. At most five bytes are
        // read.
        for (unsigned place = 0; place < 5; ++place) {
            char byte = 0;
            co_await asio::async_read(stream, asio::buffer(&byte, 1), token);
            if (ec) co_return;
            frame.push_back(byte);
            length |= static_cast<std::size_t>(byte & 0x7f) << (7 * place);
            if ((byte & 0x80) == 0) break;
        }
        std::string packet(length, '\0');
        co_await asio::async_read(stream, asio::buffer(packet), token);
        if (ec) co_return;
        // Reached only with the whole packet in hand, so a connection that ends early leaves no
        // frame. The length bytes are kept in front.
        record(frame + packet);

        std::array<char, 16384> buffer;
        std::size_t echoed = 0;
        for (;;) {
            std::size_t n = co_await stream.async_read_some(asio::buffer(buffer), token);
            // On a TLS stream eof means the client sent its close notification. A TCP end without
            // one is a different error and leaves below, without the farewell.
            if (ec == asio::error::eof) break;
            if (ec) co_return;
            // Sent ahead of the next record, which then uses the new keys.
            if (options.key_updates && SSL_key_update(stream.native_handle(), SSL_KEY_UPDATE_REQUESTED) != 1) co_return;
            co_await asio::async_write(stream, asio::buffer(buffer.data(), n), token);
            if (ec) co_return;
            echoed += n;
            // Tested after a whole chunk, so the cut can come later than asked: with a limit of 10
            // and chunks of 8, 16 bytes are echoed first. Closing the TCP layer skips the TLS
            // close notification.
            if (options.cut_after != 0 && echoed >= options.cut_after) {
                stream.next_layer().close(ec);
                co_return;
            }
        }
        if (!options.farewell.empty()) {
            co_await asio::async_write(stream, asio::buffer(options.farewell), token);
            if (ec) co_return;
        }
        co_await stream.async_shutdown(token);
    }
};

TlsEcho::TlsEcho(const TestCa& ca, TlsEchoOptions options) : impl_(std::make_unique<Impl>(ca, std::move(options))) {}
// Defaulted here, where Impl is a complete type, as the unique_ptr needs to delete it.
TlsEcho::~TlsEcho() = default;

std::uint16_t TlsEcho::port() const { return impl_->acceptor.local_endpoint().port(); }
std::string TlsEcho::address() const { return "127.0.0.1:" + std::to_string(port()); }

std::vector<std::string> TlsEcho::frames() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->frames;
}

bool TlsEcho::wait_for_frames(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(impl_->mutex);
    // The condition is checked under the lock before any wait, so frames that arrived earlier make
    // this return at once.
    return impl_->changed.wait_for(lock, limit, [&] { return impl_->frames.size() >= count; });
}

std::size_t TlsEcho::handshakes() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->handshakes;
}

}  // namespace kv::test
