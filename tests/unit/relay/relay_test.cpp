#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "await_task.hpp"
#include "game_client.hpp"
#include "relay/relay.hpp"
#include "temp_home.hpp"
#include "test_ca.hpp"
#include "tls_echo.hpp"

namespace kv {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using asio::ip::tcp;

constexpr std::string_view kTicket = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcde";

// A ticket source that answers `answer` (or fails) and counts its calls.
struct Tickets {
    Result<Json> answer = Json{{"ticket", std::string(kTicket)}};
    std::atomic<int> calls{0};

    TicketSource source() {
        return [this]() -> asio::awaitable<Result<Json>> {
            ++calls;
            co_return answer;
        };
    }
};

class RelayTest : public testing::Test {
protected:
    RelayTest() { ca.write_ca(ca_file); }
    // The relay's own thread must be over before the runtime it reports to goes.
    ~RelayTest() override { runtime.wait_idle(); }

    GameServerTarget target(const test::TlsEcho& server) const {
        return {"127.0.0.1", ca_file.native(), server.address()};
    }
    RelayHandle start(std::chrono::milliseconds deadline = kRelaySetupDeadline) {
        return start_relay(runtime, target(echo), tickets.source(), deadline).value();
    }
    void stop(RelayHandle& relay) { test::await_task(runtime, stopped(relay)); }
    static asio::awaitable<bool> stopped(RelayHandle& relay) {
        co_await relay.stop();
        co_return true;
    }

    test::TempDir dir;
    test::TestCa ca;
    std::filesystem::path ca_file = dir.path() / "ca.pem";
    test::TlsEcho echo{ca, {.farewell = "bye"}};
    Tickets tickets;
    Runtime runtime{2};
};

TEST_F(RelayTest, LoginReachesTheServerWithTheTicketAndIsEchoed) {
    auto relay = start();
    test::GameClient game(relay.port());
    ASSERT_TRUE(game.send(test::handshake_frame(2) + "hello"));
    EXPECT_EQ(game.read(5), "hello");
    ASSERT_EQ(echo.frames().size(), 1u);
    EXPECT_EQ(echo.frames()[0], test::ticket_login_frame(kTicket));
    EXPECT_EQ(tickets.calls, 1);
    stop(relay);
}

TEST_F(RelayTest, StatusPassesWithoutATicketRequest) {
    tickets.answer = fail(Error::auth);  // nobody signed in
    auto relay = start();
    test::GameClient game(relay.port());
    std::string frame = test::handshake_frame(1);
    ASSERT_TRUE(game.send(frame + "\x01\x00"s));
    EXPECT_EQ(game.read(2), "\x01\x00"s);
    EXPECT_EQ(echo.frames(), std::vector<std::string>{frame});
    EXPECT_EQ(tickets.calls, 0);
    stop(relay);
}

TEST_F(RelayTest, FrameLengthIsReencodedInTheFewestBytes) {
    auto relay = start();
    std::string frame = test::handshake_frame(1);  // one length byte
    std::string packet = frame.substr(1);
    test::GameClient game(relay.port());
    // The same length in three bytes, as a client may write it.
    std::string longer(1, static_cast<char>(0x80 | packet.size()));
    longer += "\x80\x00"s;
    longer += packet;
    ASSERT_TRUE(game.send(longer + "z"));
    EXPECT_EQ(game.read(1), "z");
    EXPECT_EQ(echo.frames(), std::vector<std::string>{frame});
    stop(relay);
}

TEST_F(RelayTest, HalfCloseKeepsDeliveringWhatTheServerStillSends) {
    auto relay = start();
    test::GameClient game(relay.port());
    ASSERT_TRUE(game.send(test::handshake_frame(2) + "abc"));
    EXPECT_EQ(game.read(3), "abc");
    game.shutdown_write();
    // The server only says goodbye after the relay passed on the game's end as a close
    // notification, and the relay still carries that answer back.
    EXPECT_EQ(game.read_to_end(), "bye");
    stop(relay);
}

// More than the sockets on the way hold while the game does not read, so that every
// hop has to wait for room; the bytes are random so that a lost, doubled or reordered
// buffer shows. With key updates the server also changes keys under every echo and
// asks the relay to change its own while its writes are held back.
TEST_F(RelayTest, BulkBothWaysWithASlowGameReaderLosesNothing) {
    std::string bytes(16 << 20, '\0');
    std::mt19937 random(7);
    for (auto& byte : bytes) byte = static_cast<char>(random());
    for (bool key_updates : {false, true}) {
        test::TlsEcho server(ca, {.key_updates = key_updates});
        auto relay = start_relay(runtime, target(server), tickets.source()).value();
        test::GameClient game(relay.port());
        ASSERT_TRUE(game.send(test::handshake_frame(2)));
        std::thread writer([&] { game.send(bytes); });
        std::this_thread::sleep_for(100ms);
        std::string back = game.read(bytes.size(), 10s);
        game.shutdown_write();  // frees a writer still blocked after a failure
        writer.join();
        EXPECT_EQ(back.size(), bytes.size()) << "key updates " << key_updates;
        EXPECT_TRUE(back == bytes) << "key updates " << key_updates;
        stop(relay);
    }
}

// Only the server's close notification is an end of its direction: a connection cut
// without one ends both, so the relay serves the next connection while the first game
// still holds its side open.
TEST_F(RelayTest, ServerCutWithoutCloseNotifyEndsTheConnection) {
    test::TlsEcho cutting(ca, {.cut_after = 3});
    auto relay = start_relay(runtime, target(cutting), tickets.source()).value();
    test::GameClient first(relay.port());
    ASSERT_TRUE(first.send(test::handshake_frame(2) + "abc"));
    EXPECT_EQ(first.read_to_end(), "abc");
    test::GameClient next(relay.port());
    ASSERT_TRUE(next.send(test::handshake_frame(2) + "xyz"));
    EXPECT_EQ(next.read(3), "xyz");
    EXPECT_EQ(cutting.frames().size(), 2u);
    stop(relay);
}

TEST_F(RelayTest, BadFirstFramesAreClosedAndTheNextConnectionIsServed) {
    auto relay = start();
    const std::string kBad[] = {
        "\x05\x00\x05\x01\x61\x00"s,                 // length 5
        "\x81\x08"s + std::string(1025, '\0'),       // length 1025
        "\x80\x80\x80\x01"s,                         // four-byte length
        "\x06\x00\x05\x00\x63\xdd\x02"s,             // address count 0
        "\x06\x01\x05\x01\x61\x63\xdd"s,             // packet id 1
    };
    for (const auto& bytes : kBad) {
        test::GameClient bad(relay.port());
        ASSERT_TRUE(bad.send(bytes));
        EXPECT_EQ(bad.read_to_end(), "") << testing::PrintToString(bytes);
    }
    EXPECT_TRUE(echo.frames().empty());

    test::GameClient good(relay.port());
    ASSERT_TRUE(good.send(test::handshake_frame(2) + "ok"));
    EXPECT_EQ(good.read(2), "ok");
    stop(relay);
}

// Only the silent connection has a short deadline: the next one's set-up has the
// program's 15 s, so that a loaded machine cannot cut it at a deadline of its own.
TEST_F(RelayTest, SilentConnectionIsClosedAtTheDeadlineThenTheNextIsServed) {
    int accepted = 0;
    auto deadlines = [&accepted] { return accepted++ == 0 ? std::chrono::milliseconds(300) : kRelaySetupDeadline; };
    std::optional<test::GameClient> silent;
    std::atomic<bool> silent_closed_first{false};
    auto source = tickets.source();
    // The next login's ticket is asked for once the relay is past the silent connection,
    // which it must have closed by then.
    TicketSource watching = [&]() -> asio::awaitable<Result<Json>> {
        silent_closed_first = silent->peer_closed();
        co_return co_await source();
    };
    auto relay = start_relay(runtime, target(echo), watching, deadlines).value();
    silent.emplace(relay.port());
    test::GameClient next(relay.port());
    ASSERT_TRUE(next.send(test::handshake_frame(2) + "next"));
    EXPECT_EQ(silent->read_to_end(), "");
    EXPECT_EQ(next.read(4), "next");
    EXPECT_TRUE(silent_closed_first);
    stop(relay);
}

// Like the HTTP client's waits: deaf to Asio's cancellation. It answers only once
// `released` is set, so nothing but a deadline can end the connection before that.
asio::awaitable<Result<Json>> ticket_when_released(std::shared_ptr<std::atomic<bool>> released) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (!released->load()) {
        timer.expires_after(10ms);
        std::error_code ec;
        co_await timer.async_wait(
            asio::bind_cancellation_slot(asio::cancellation_slot(), asio::redirect_error(asio::use_awaitable, ec)));
    }
    co_return Json{{"ticket", std::string(kTicket)}};
}

TEST_F(RelayTest, DeadlineAlsoCutsATicketRequestThatIgnoresCancellation) {
    auto released = std::make_shared<std::atomic<bool>>(false);
    // The coroutine takes the flag as its parameter: a lambda's captures would go with
    // the lambda, before the coroutine ends.
    auto relay = start_relay(runtime, target(echo), [released] { return ticket_when_released(released); }, 300ms)
                     .value();
    test::GameClient game(relay.port());
    ASSERT_TRUE(game.send(test::handshake_frame(2)));
    EXPECT_EQ(game.read_to_end(10s), "") << "the connection outlived its deadline";
    EXPECT_TRUE(echo.frames().empty());
    released->store(true);
    stop(relay);
}

TEST_F(RelayTest, OneConnectionAtATime) {
    auto relay = start();
    auto first = std::make_unique<test::GameClient>(relay.port());
    ASSERT_TRUE(first->send(test::handshake_frame(2) + "1"));
    EXPECT_EQ(first->read(1), "1");

    test::GameClient second(relay.port());
    ASSERT_TRUE(second.connected());
    ASSERT_TRUE(second.send(test::handshake_frame(2) + "2"));
    EXPECT_EQ(second.read(1, 300ms), "");
    EXPECT_EQ(echo.frames().size(), 1u);

    first.reset();
    EXPECT_EQ(second.read(1), "2");
    EXPECT_EQ(echo.frames().size(), 2u);
    stop(relay);
}

TEST_F(RelayTest, StopClosesTheListenerAndTheCopyingConnection) {
    auto relay = start();
    test::GameClient game(relay.port());
    ASSERT_TRUE(game.send(test::handshake_frame(2) + "x"));
    EXPECT_EQ(game.read(1), "x");
    stop(relay);
    EXPECT_EQ(game.read_to_end(), "");
    EXPECT_TRUE(test::connection_refused(relay.port()));
    stop(relay);  // a second stop finds it ended
}

TEST_F(RelayTest, StopBeforeAnyConnection) {
    auto relay = start();
    stop(relay);
    EXPECT_TRUE(test::connection_refused(relay.port()));
}

// The set-up alone, for its words: the game's bytes go into a real accepted socket.
class UpstreamTest : public RelayTest {
protected:
    Result<Upstream> open(const std::string& bytes, bool close_after, const GameServerTarget& to) {
        tcp::acceptor listener(runtime.executor(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        test::GameClient game(listener.local_endpoint().port());
        game.send(bytes);
        if (close_after) game.shutdown_write();
        auto source = tickets.source();
        // As the relay makes it; an unreadable CA file leaves none, which the set-up reports.
        auto created = TlsClientContext::create(to.trust_ca_file);
        std::shared_ptr<const TlsClientContext> context = created ? *created : nullptr;
        return test::await_task(runtime, [&]() -> asio::awaitable<Result<Upstream>> {
            tcp::socket socket = co_await listener.async_accept(asio::use_awaitable);
            co_return co_await relay_open_upstream_with_ticket(socket, to, source, context);
        }());
    }
};

TEST_F(UpstreamTest, FailuresGiveTheirWords) {
    const std::string login = test::handshake_frame(2);
    struct Case {
        const char* name;
        std::string bytes;
        Result<Json> answer;
        Error error;
        bool close_after = false;
    };
    const Json good = Json{{"ticket", std::string(kTicket)}};
    const Case kCases[] = {
        {"length 5", "\x05\x00\x05\x01\x61\x00"s, good, Error::integrity},
        {"length 1025", "\x81\x08"s, good, Error::integrity},
        {"four-byte length", "\x80\x80\x80\x01"s, good, Error::integrity},
        {"address count 0", "\x06\x00\x05\x00\x63\xdd\x02"s, good, Error::integrity},
        {"address count 256", "\x0a\x00\x05\x80\x02\x61\x61\x61\x63\xdd\x02"s, good, Error::integrity},
        {"next state 3", test::handshake_frame(3), good, Error::integrity},
        {"trailing byte", "\x11\x00\xff\x05\x09" "127.0.0.1" "\x63\xdd\x02\x00"s, good, Error::integrity},
        {"ticket of 44", login, Json{{"ticket", std::string(kTicket) + "x"}}, Error::auth},
        {"ticket with +", login, Json{{"ticket", std::string("+").append(kTicket.substr(1))}}, Error::auth},
        {"ticket with /", login, Json{{"ticket", std::string("/").append(kTicket.substr(1))}}, Error::auth},
        {"no ticket member", login, Json::object(), Error::auth},
        {"ticket is a number", login, Json{{"ticket", 5}}, Error::auth},
        {"answer not an object", login, Json::array(), Error::auth},
        {"nobody signed in", login, fail(Error::auth), Error::auth},
        {"ticket refused", login, fail(Error::denied), Error::denied},
        {"frame cut short", login.substr(0, 10), good, Error::offline, true},
        {"no bytes at all", "", good, Error::offline, true},
    };
    for (const auto& c : kCases) {
        tickets.answer = c.answer;
        auto upstream = open(c.bytes, c.close_after, target(echo));
        ASSERT_FALSE(upstream.has_value()) << c.name;
        EXPECT_EQ(upstream.error(), c.error) << c.name;
    }
    EXPECT_EQ(echo.handshakes(), 0u);
}

TEST_F(UpstreamTest, ServerUnreachableOrWithAnotherNameIsOffline) {
    test::TlsEcho other_name(ca, {.names = {"127.0.0.2", "game.example"}});
    tcp::acceptor closed(runtime.executor(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    std::string closed_address = "127.0.0.1:" + std::to_string(closed.local_endpoint().port());
    closed.close();

    auto wrong = open(test::handshake_frame(1), false, target(other_name));
    EXPECT_EQ(wrong.error(), Error::offline);
    auto unreachable = open(test::handshake_frame(1), false, {"127.0.0.1", ca_file.native(), closed_address});
    EXPECT_EQ(unreachable.error(), Error::offline);
    // Without the test CA the system roots alone do not know the server.
    auto untrusted = open(test::handshake_frame(1), false, {"127.0.0.1", "", echo.address()});
    EXPECT_EQ(untrusted.error(), Error::offline);
    EXPECT_TRUE(other_name.frames().empty());
    EXPECT_TRUE(echo.frames().empty());
}

TEST_F(UpstreamTest, ReturnsTheStreamWithTheFrameSentAndLeavesLaterBytesUnread) {
    auto upstream = open(test::handshake_frame(2) + "rest", false, target(echo));
    ASSERT_TRUE(upstream.has_value());
    ASSERT_TRUE(echo.wait_for_frames(1));
    EXPECT_EQ(echo.frames()[0], test::ticket_login_frame(kTicket));
}

}  // namespace
}  // namespace kv
