/*
 * Opens the server side of one relayed connection before any copying starts. The game's first
 * frame is read and rewritten, with a ticket requested only when the rewrite cannot do without
 * one. Only once that frame is ready is the server looked up, connected, put through the TLS
 * handshake and sent the frame. Errors are passed up as results, and an early return destroys the
 * half-open connection with its owner.
 */
#include "relay/upstream.hpp"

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
#include "relay/lookup.hpp"

namespace kv {
namespace {

using asio::ip::tcp;

// Runs `task` on its own and waits for its result in a way that the set-up deadline
// can cancel. The ticket request rides on the shared HTTP client, whose waits do not
// follow Asio's cancellation; abandoned, it ends by itself and its answer is dropped.
template <class T>
asio::awaitable<std::optional<T>> await_abandonable(asio::awaitable<T> task) {
    // Shared by the waiter and the spawned coroutine, so a task finishing after the waiter has
    // left still has somewhere to put its answer. The timer never expires in practice; cancelling
    // it is the wake-up.
    struct State {
        explicit State(asio::any_io_executor executor) : wake(executor, asio::steady_timer::time_point::max()) {}
        std::optional<T> value;
        asio::steady_timer wake;
    };
    auto executor = co_await asio::this_coro::executor;
    auto state = std::make_shared<State>(executor);
    // The lambda takes its state as parameters, which live in the coroutine's frame; captures
    // would die with the temporary closure.
    asio::co_spawn(
        executor,
        [](std::shared_ptr<State> state, asio::awaitable<T> task) -> asio::awaitable<void> {
            state->value.emplace(co_await std::move(task));
            state->wake.cancel();
        }(state, std::move(task)),
        asio::detached);
    // The value is tested before each wait, since a cancel that finds nobody waiting is not
    // remembered.
    while (!state->value) {
        std::error_code ec;
        co_await state->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        // A finished task and a deadline both end the wait with the same error, so the
        // cancellation state tells them apart. Cancellation wins even when an answer has just
        // arrived.
        asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
        if (cancellation.cancelled() != asio::cancellation_type::none) co_return std::nullopt;
    }
    co_return std::move(state->value);
}

// The handshake frame: a length of at most three VarInt bytes, then that many bytes.
asio::awaitable<Result<std::string>> read_handshake_frame(tcp::socket& game) {
    std::string length_bytes;
    // One byte at a time, so nothing behind the frame is consumed and the copying later finds it
    // in the socket. For AC 02 the first byte has its top bit set and the second has not: two
    // reads, length 44 + 2 * 128 = 300.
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
    // Checked before the buffer is allocated, as the length is whatever the peer sent.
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
    // Second pass over the same packet. A "ticket" that is missing or not a string leaves this
    // without one, and a rewrite that still yields no frame ends as "auth".
    auto with_ticket = rewrite_handshake(*packet, ticket ? std::optional<std::string_view>(*ticket) : std::nullopt);
    if (!with_ticket) co_return fail(with_ticket.error());
    if (!*with_ticket) co_return fail(Error::auth);
    co_return std::move(**with_ticket);
}

// "address:port" split at the last colon.
std::optional<std::pair<std::string, std::string>> split_host_port(const std::string& text) {
    auto colon = text.rfind(':');
    // "::1:4000" gives "::1" and "4000"; ":4000" and "host:" give nothing.
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return std::nullopt;
    return std::pair{text.substr(0, colon), text.substr(colon + 1)};
}

}  // namespace

GameServerTarget game_server_target(const Deployment& deployment) {
    return {deployment.platform_host, deployment.trust_ca_file,
            connect_target(deployment, deployment.platform_host, kGameServerPort)};
}

asio::awaitable<Result<Upstream>> relay_open_upstream_with_ticket(tcp::socket& game, const GameServerTarget& target,
                                                                  const TicketSource& tickets,
                                                                  std::shared_ptr<const TlsClientContext> context) {
    auto frame = co_await upstream_frame(game, tickets);
    if (!frame) co_return fail(frame.error());

    auto executor = co_await asio::this_coro::executor;
    // The certificate is checked against the platform's host even when `connect_to` sends the
    // connection elsewhere.
    auto upstream = TlsConnection::prepare(executor, std::move(context), target.host);
    if (!upstream) co_return fail(upstream.error());

    std::string host = target.host;
    std::string port = std::to_string(kGameServerPort);
    if (!target.connect_to.empty()) {
        auto mapped = split_host_port(target.connect_to);
        if (!mapped) co_return fail(Error::offline);
        std::tie(host, port) = *mapped;
    }
    // Not Asio's resolver: its lookups ignore cancellation and would outlast the deadline
    // and the stop.
    auto endpoints = co_await lookup_host(host, port);
    if (!endpoints) co_return fail(endpoints.error());
    std::error_code ec;
    TlsConnection& tls = **upstream;
    // Tries the addresses in order until one connects.
    co_await asio::async_connect(tls.socket(), *endpoints, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return fail(Error::offline);
    tls.socket().set_option(tcp::no_delay(true), ec);
    if (auto handshake = co_await tls.handshake(); !handshake) co_return fail(handshake.error());
    if (auto sent = co_await tls.write(frame->data(), frame->size()); !sent) co_return fail(sent.error());
    co_return std::move(*upstream);
}

}  // namespace kv
