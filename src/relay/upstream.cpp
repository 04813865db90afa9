#include "relay/upstream.hpp"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <optional>

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "relay/handshake.hpp"

namespace kv {
namespace {

using asio::ip::tcp;

// Runs `task` on its own and waits for its result in a way that the set-up deadline
// can cancel. The ticket request rides on the shared HTTP client, whose waits do not
// follow Asio's cancellation; abandoned, it ends by itself and its answer is dropped.
template <class T>
asio::awaitable<std::optional<T>> await_abandonable(asio::awaitable<T> task) {
    struct State {
        explicit State(asio::any_io_executor executor) : wake(executor, asio::steady_timer::time_point::max()) {}
        std::optional<T> value;
        asio::steady_timer wake;
    };
    auto executor = co_await asio::this_coro::executor;
    auto state = std::make_shared<State>(executor);
    asio::co_spawn(
        executor,
        [](std::shared_ptr<State> state, asio::awaitable<T> task) -> asio::awaitable<void> {
            state->value.emplace(co_await std::move(task));
            state->wake.cancel();
        }(state, std::move(task)),
        asio::detached);
    while (!state->value) {
        std::error_code ec;
        co_await state->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
        if (cancellation.cancelled() != asio::cancellation_type::none) co_return std::nullopt;
    }
    co_return std::move(state->value);
}

// The handshake frame: a length of at most three VarInt bytes, then that many bytes.
asio::awaitable<Result<std::string>> read_handshake_frame(tcp::socket& game) {
    std::string length_bytes;
    for (std::size_t i = 0; i < kMaxFrameLengthBytes; ++i) {
        char byte = 0;
        std::error_code ec;
        co_await asio::async_read(game, asio::buffer(&byte, 1), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return fail(Error::offline);
        length_bytes.push_back(byte);
        if ((static_cast<unsigned char>(byte) & 0x80) == 0) break;
    }
    std::size_t pos = 0;
    auto length = read_varint(length_bytes, pos);
    if (!length) co_return fail(length.error());
    if (*length < kMinHandshakeFrame || *length > kMaxHandshakeFrame) co_return fail(Error::integrity);

    std::string packet(static_cast<std::size_t>(*length), '\0');
    std::error_code ec;
    co_await asio::async_read(game, asio::buffer(packet), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return fail(Error::offline);
    co_return packet;
}

asio::awaitable<Result<std::string>> upstream_frame(tcp::socket& game, const TicketSource& tickets) {
    auto packet = co_await read_handshake_frame(game);
    if (!packet) co_return fail(packet.error());
    auto frame = rewrite_handshake(*packet, std::nullopt);
    if (!frame) co_return fail(frame.error());
    if (*frame) co_return std::move(**frame);

    auto answer = co_await await_abandonable(tickets());
    if (!answer) co_return fail(Error::offline);  // abandoned at the deadline; the word is dropped
    if (!*answer) co_return fail(answer->error());
    const Json& body = **answer;
    std::optional<std::string> ticket;
    if (body.is_object() && body.contains("ticket") && body["ticket"].is_string()) {
        ticket = body["ticket"].get<std::string>();
    }
    auto with_ticket = rewrite_handshake(*packet, ticket ? std::optional<std::string_view>(*ticket) : std::nullopt);
    if (!with_ticket) co_return fail(with_ticket.error());
    if (!*with_ticket) co_return fail(Error::auth);
    co_return std::move(**with_ticket);
}

// "address:port" split at the last colon.
std::optional<std::pair<std::string, std::string>> split_host_port(const std::string& text) {
    auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return std::nullopt;
    return std::pair{text.substr(0, colon), text.substr(colon + 1)};
}

}  // namespace

GameServerTarget game_server_target(const Deployment& deployment) {
    return {deployment.platform_host, deployment.trust_ca_file,
            connect_target(deployment, deployment.platform_host, kGameServerPort)};
}

Result<Upstream> prepare_tls_client(asio::any_io_executor executor, const GameServerTarget& target) {
    try {
        auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
        if (SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION) != 1) {
            return fail(Error::offline);
        }
        std::error_code ec;
        context->set_default_verify_paths(ec);
        if (ec) return fail(Error::offline);
        if (!target.trust_ca_file.empty()) {
            context->load_verify_file(target.trust_ca_file, ec);
            if (ec) return fail(Error::offline);
        }
        context->set_verify_mode(asio::ssl::verify_peer);

        auto stream = std::make_unique<TlsStream>(executor, *context);
        SSL* ssl = stream->native_handle();
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        asio::error_code address_ec;
        asio::ip::make_address(target.host, address_ec);
        if (!address_ec) {
            // An address is checked against the certificate's IP entries; server name
            // indication carries host names only.
            if (X509_VERIFY_PARAM_set1_ip_asc(param, target.host.c_str()) != 1) return fail(Error::offline);
        } else {
            if (SSL_set1_host(ssl, target.host.c_str()) != 1) return fail(Error::offline);
            if (SSL_set_tlsext_host_name(ssl, target.host.c_str()) != 1) return fail(Error::offline);
        }
        return Upstream{std::move(context), std::move(stream)};
    } catch (const std::exception&) {
        return fail(Error::offline);
    }
}

asio::awaitable<Result<Upstream>> relay_open_upstream_with_ticket(tcp::socket& game, const GameServerTarget& target,
                                                                  const TicketSource& tickets) {
    auto frame = co_await upstream_frame(game, tickets);
    if (!frame) co_return fail(frame.error());

    auto executor = co_await asio::this_coro::executor;
    auto upstream = prepare_tls_client(executor, target);
    if (!upstream) co_return fail(upstream.error());

    std::string host = target.host;
    std::string port = std::to_string(kGameServerPort);
    if (!target.connect_to.empty()) {
        auto mapped = split_host_port(target.connect_to);
        if (!mapped) co_return fail(Error::offline);
        std::tie(host, port) = *mapped;
    }
    std::error_code ec;
    tcp::resolver resolver(executor);
    auto endpoints = co_await resolver.async_resolve(host, port, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return fail(Error::offline);
    auto& stream = *upstream->stream;
    co_await asio::async_connect(stream.next_layer(), endpoints, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return fail(Error::offline);
    stream.next_layer().set_option(tcp::no_delay(true), ec);
    co_await stream.async_handshake(asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return fail(Error::offline);
    co_await asio::async_write(stream, asio::buffer(*frame), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return fail(Error::offline);
    co_return std::move(*upstream);
}

}  // namespace kv
