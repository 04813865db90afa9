#include "relay/relay.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <thread>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace kv {

using asio::ip::tcp;

// Everything of one relay runs on its own I/O thread. The two copy directions share one
// TLS connection, which must never be entered from two threads, and keeping every hop of a
// relayed byte on one thread more than doubles the throughput measured against a
// strand on the shared pool (bench/relay).
struct RelayShared {
    RelayShared() : io(1), work(io.get_executor()), ended_wake(io, asio::steady_timer::time_point::max()) {}

    asio::io_context io;
    // Keeps the thread while a handle exists, so that a late stop still finds it running.
    asio::executor_work_guard<asio::io_context::executor_type> work;
    asio::cancellation_signal abort;
    bool stop_requested = false;
    bool ended = false;
    asio::steady_timer ended_wake;  // cancelled when the accept loop has ended
    std::atomic<bool> thread_done{false};  // the relay's thread has left its loop
};

namespace {

constexpr auto kRedirect = [](std::error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); };

// The game's socket is non-blocking: each read and write is tried at once and only
// waits when the socket is not ready, with no trip through the I/O queue per buffer.
asio::awaitable<Result<std::size_t>> read_some(tcp::socket& socket, char* data, std::size_t size) {
    for (;;) {
        std::error_code ec;
        std::size_t n = socket.read_some(asio::buffer(data, size), ec);
        if (!ec) co_return n;
        if (ec == asio::error::eof) co_return 0;
        if (ec != asio::error::would_block && ec != asio::error::try_again) co_return fail(Error::offline);
        co_await socket.async_wait(tcp::socket::wait_read, kRedirect(ec));
        if (ec) co_return fail(Error::offline);
    }
}

asio::awaitable<Result<void>> write_all(tcp::socket& socket, const char* data, std::size_t size) {
    while (size > 0) {
        std::error_code ec;
        std::size_t n = socket.write_some(asio::buffer(data, size), ec);
        if (!ec) {
            data += n;
            size -= n;
            continue;
        }
        if (ec != asio::error::would_block && ec != asio::error::try_again) co_return fail(Error::offline);
        co_await socket.async_wait(tcp::socket::wait_write, kRedirect(ec));
        if (ec) co_return fail(Error::offline);
    }
    co_return Result<void>{};
}

// Both directions share the thread and neither waits while its input is ready, so a
// flood one way would hold back the other until a socket filled. Each direction lets
// the other run after this many buffers in a row; a turn after every buffer costs a
// fifth of the throughput.
constexpr int kBuffersPerTurn = 16;

asio::awaitable<void> take_turns(int& buffers) {
    if (++buffers < kBuffersPerTurn) co_return;
    buffers = 0;
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

// Each direction yields true when its input ended cleanly and the end was passed on.
asio::awaitable<bool> copy_game_to_server(tcp::socket& game, TlsConnection& server) {
    std::array<char, kRelayBufferSize> buffer;
    int buffers = 0;
    for (;;) {
        auto n = co_await read_some(game, buffer.data(), buffer.size());
        if (!n) co_return false;
        if (*n == 0) co_return (co_await server.send_close_notify()).has_value();
        if (!co_await server.write(buffer.data(), *n)) co_return false;
        co_await take_turns(buffers);
    }
}

asio::awaitable<bool> copy_server_to_game(TlsConnection& server, tcp::socket& game) {
    std::array<char, kRelayBufferSize> buffer;
    int buffers = 0;
    for (;;) {
        // Only the server's close notification is an end; a cut connection is a failure.
        auto n = co_await server.read_some(buffer.data(), buffer.size());
        if (!n) co_return false;
        if (*n == 0) {
            std::error_code ec;
            game.shutdown(tcp::socket::shutdown_send, ec);
            co_return !ec;
        }
        if (!co_await write_all(game, buffer.data(), *n)) co_return false;
        co_await take_turns(buffers);
    }
}

asio::awaitable<void> relay_connection_task(tcp::socket game, const GameServerTarget& target,
                                            const TicketSource& tickets,
                                            const std::shared_ptr<const TlsClientContext>& tls,
                                            std::chrono::milliseconds deadline) {
    using namespace asio::experimental::awaitable_operators;
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor, deadline);
    std::error_code timer_ec;
    auto setup = co_await (relay_open_upstream_with_ticket(game, target, tickets, tls) ||
                           timer.async_wait(kRedirect(timer_ec)));
    // The deadline passed first or the set-up failed: the game's socket closes here and
    // the word is of no use to anyone.
    if (setup.index() != 0) co_return;
    auto upstream = std::get<0>(std::move(setup));
    if (!upstream) co_return;

    // The first failure on either side ends both directions; a clean end of one lets
    // the other go on.
    auto stop_on_failure = [](std::exception_ptr e, bool ended_cleanly) {
        return (e || !ended_cleanly) ? asio::cancellation_type::terminal : asio::cancellation_type::none;
    };
    TlsConnection& server = **upstream;
    std::error_code ec;
    game.non_blocking(true, ec);
    if (ec) co_return;
    co_await asio::experimental::make_parallel_group(
        asio::co_spawn(executor, copy_game_to_server(game, server), asio::experimental::deferred),
        asio::co_spawn(executor, copy_server_to_game(server, game), asio::experimental::deferred))
        .async_wait(stop_on_failure, asio::use_awaitable);
    server.socket().close(ec);
    game.close(ec);
}

asio::awaitable<bool> aborted() {
    asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

// One pass arms one wait: for a connection while none is served, for the served
// connection's end otherwise. Further connections wait in the listener's queue.
asio::awaitable<void> relay_accept_loop(std::shared_ptr<RelayShared> shared, tcp::acceptor listener,
                                        GameServerTarget target, TicketSource tickets,
                                        SetupDeadlines deadlines) {
    if (shared->stop_requested) co_return;
    // Read from disk here, before the game connects; without it every set-up fails at
    // its TLS step.
    auto context = TlsClientContext::create(target.trust_ca_file);
    const std::shared_ptr<const TlsClientContext> tls = context ? *context : nullptr;
    for (;;) {
        std::error_code ec;
        tcp::socket socket = co_await listener.async_accept(kRedirect(ec));
        if (ec == asio::error::would_block || ec == asio::error::try_again) continue;
        // A failed accept ends the relay: the listener closes with this frame and later
        // attempts of the game are refused.
        if (ec || co_await aborted()) co_return;
        // The game's packets are small and latency-bound; each goes out at once.
        socket.set_option(tcp::no_delay(true), ec);
        co_await relay_connection_task(std::move(socket), target, tickets, tls, deadlines());
        if (co_await aborted()) co_return;
    }
}

// Runs on the relay's thread until the accept loop has ended, first aborting it when asked.
asio::awaitable<void> wait_ended(std::shared_ptr<RelayShared> shared, bool abort) {
    if (abort && !shared->ended) {
        shared->stop_requested = true;
        shared->abort.emit(asio::cancellation_type::terminal);
    }
    while (!shared->ended) {
        std::error_code ec;
        co_await shared->ended_wake.async_wait(kRedirect(ec));
    }
}

// The runtime's view of the relay, so that a host waiting for every task also waits
// for the relay's thread to be over. Polled on the runtime's timer rather than awaited
// on the relay's context: a completion handed over from the relay's thread would still
// be touching the runtime's context after this task ended, and a host destroys the
// runtime as soon as its tasks are done.
asio::awaitable<void> track_relay(std::shared_ptr<RelayShared> shared) {
    using namespace std::chrono_literals;
    while (!shared->thread_done.load(std::memory_order_acquire)) co_await sleep_for(20ms);
}

Result<tcp::acceptor> bind_listener(asio::io_context& io) {
    std::error_code ec;
    tcp::resolver resolver(io);
    auto endpoints = resolver.resolve("127.0.0.1", "0", tcp::resolver::numeric_host, ec);
    if (ec) return fail(Error::offline);
    for (const auto& entry : endpoints) {
        tcp::acceptor listener(io);
        listener.open(entry.endpoint().protocol(), ec);
        if (ec) continue;
        listener.bind(entry.endpoint(), ec);
        if (ec) continue;
        listener.listen(asio::socket_base::max_listen_connections, ec);
        if (ec) continue;
        return listener;
    }
    return fail(Error::offline);
}

}  // namespace

asio::awaitable<void> RelayHandle::stop() {
    co_await asio::co_spawn(shared_->io, wait_ended(shared_, true), asio::use_awaitable);
}

asio::awaitable<void> stop_relay(std::optional<RelayHandle>& relay) {
    if (relay) co_await relay->stop();
    relay.reset();
}

Result<RelayHandle> start_relay(Runtime& runtime, GameServerTarget target, TicketSource tickets,
                                std::chrono::milliseconds setup_deadline) {
    return start_relay(runtime, std::move(target), std::move(tickets), [setup_deadline] { return setup_deadline; });
}

Result<RelayHandle> start_relay(Runtime& runtime, GameServerTarget target, TicketSource tickets,
                                SetupDeadlines setup_deadlines) {
    auto shared = std::make_shared<RelayShared>();
    auto listener = bind_listener(shared->io);
    if (!listener) return fail(listener.error());
    std::error_code ec;
    auto local = listener->local_endpoint(ec);
    if (ec) return fail(Error::offline);
    const std::uint16_t port = local.port();

    // Spawned on the relay's thread: the abort signal's slot is connected and emitted there.
    asio::post(shared->io, [shared, listener = std::move(*listener), target = std::move(target),
                            tickets = std::move(tickets), setup_deadlines = std::move(setup_deadlines)]() mutable {
        asio::co_spawn(shared->io,
                       relay_accept_loop(shared, std::move(listener), std::move(target), std::move(tickets),
                                         std::move(setup_deadlines)),
                       asio::bind_cancellation_slot(shared->abort.slot(), [shared](std::exception_ptr) {
                           // An abort may end the loop by an exception from a cancelled
                           // wait; either way the relay is over.
                           shared->ended = true;
                           shared->ended_wake.cancel();
                       }));
    });
    // The thread ends by itself once the last handle is gone, the loop has ended and
    // what it left behind (an abandoned ticket request) is done; it holds the relay's
    // state until then.
    std::thread([shared] {
        run_context(shared->io);
        shared->thread_done.store(true, std::memory_order_release);
    }).detach();
    runtime.spawn(track_relay(shared));
    std::shared_ptr<void> keep(nullptr, [shared](void*) { asio::post(shared->io, [shared] { shared->work.reset(); }); });
    return RelayHandle(std::move(shared), std::move(keep), port);
}

}  // namespace kv
