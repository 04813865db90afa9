#include "net/http_client.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <latch>
#include <random>
#include <thread>

#include "await_task.hpp"
#include "fake_platform.hpp"
#include "loopback_listener.hpp"
#include "runtime/runtime.hpp"

namespace kv {
namespace {

using namespace std::chrono_literals;
using test::FakePlatform;
using test::FakeResponse;
using test::Piece;

class HttpClientTest : public ::testing::Test {
protected:
    // Makes the client on the first call and returns the same one afterwards, so limits given
    // later have no effect. A test that needs its own limits must call this before fetch.
    HttpClient& client(HttpLimits limits = {}) {
        if (!client_) {
            HttpClientOptions options = http_options_for(platform_.deployment());
            options.limits = limits;
            client_ = std::make_unique<HttpClient>(options);
        }
        return *client_;
    }

    // Status, headers and the whole body, or the error word of the first failure.
    struct Fetched {
        int status = 0;
        std::optional<std::string> location;
        // Holds its own error, so a transfer that breaks off after the headers still reports its
        // status.
        Result<std::string> body;
    };

    Result<Fetched> fetch(HttpRequest request) { return fetch(std::move(request), client()); }

    Result<Fetched> fetch(HttpRequest request, HttpClient& via) {
        // The lambda captures nothing and gets the client and request as parameters. Parameters
        // live in the coroutine's frame, whereas captures would be lost with the temporary lambda
        // at the first suspension.
        return test::await_task(runtime_, [](HttpClient& c, HttpRequest r) -> asio::awaitable<Result<Fetched>> {
            auto response = co_await c.send(std::move(r));
            if (!response) co_return fail(response.error());
            Fetched f;
            f.status = response->status();
            f.location = response->header("location");
            f.body = co_await response->read_body();
            co_return f;
        }(via, std::move(request)));
    }

    HttpRequest get(std::string path) { return HttpRequest{"GET", "https://127.0.0.1" + path, {}, {}}; }

    // Members are destroyed in reverse order: the client goes first, then the server, then the
    // runtime on which the requests ran.
    test::NoProxyEnv no_proxy_;
    Runtime runtime_{2};
    FakePlatform platform_;
    std::unique_ptr<HttpClient> client_;
};

TEST_F(HttpClientTest, GetSendsOnlyHostAndAccept) {
    platform_.route("GET", "/a", FakeResponse::text(200, "hello"));
    auto got = fetch(get("/a?x=1"));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->body, "hello");
    auto sent = platform_.requests_to("/a");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, "/a?x=1");
    std::vector<std::pair<std::string, std::string>> expected = {{"Host", "127.0.0.1"}, {"Accept", "*/*"}};
    // Compares the whole list in order, so any header added by the client, such as User-Agent,
    // fails the test.
    EXPECT_EQ(sent[0].headers, expected);
}

TEST_F(HttpClientTest, PostSendsBodyWithCallersTypeAndNoExpect) {
    platform_.route("POST", "/p", FakeResponse::text(200, "ok"));
    std::string big(5000, 'x');
    HttpRequest request{"POST", "https://127.0.0.1/p", {{"Content-Type", "application/json"}}, big};
    auto got = fetch(request);
    ASSERT_TRUE(got);
    auto sent = platform_.requests_to("/p");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, big);
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    EXPECT_EQ(sent[0].header("Content-Length"), "5000");
    // With "Expect: 100-continue" a client may hold the body back until the server agrees, which
    // would add a wait to larger posts.
    EXPECT_FALSE(sent[0].header("Expect"));
    EXPECT_FALSE(sent[0].header("User-Agent"));
}

TEST_F(HttpClientTest, EachRequestGoesOutWithItsOwnMethodAndBodyWhateverCameBefore) {
    struct Step {
        const char* method;
        std::optional<std::string> body;
    };
    // Requests with and without a body alternate, so a method, body or length left over from the
    // one before would show. GET follows POST, HEAD and DELETE, and DELETE follows PUT.
    const Step steps[] = {{"POST", "first"}, {"GET", {}},       {"HEAD", {}}, {"GET", {}},
                          {"PUT", "second"}, {"DELETE", {}},    {"GET", {}},  {"POST", "third"}};
    for (const char* method : {"GET", "HEAD", "POST", "PUT", "DELETE"}) {
        platform_.route(method, "/m", FakeResponse::text(200, "ok"));
    }
    for (const Step& step : steps) {
        HttpRequest request{step.method, "https://127.0.0.1/m", {{"Content-Type", "text/plain"}}, step.body};
        ASSERT_TRUE(fetch(request)) << step.method;
    }
    auto sent = platform_.requests_to("/m");
    ASSERT_EQ(sent.size(), std::size(steps));
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].method, steps[i].method) << i;
        EXPECT_EQ(sent[i].body, steps[i].body.value_or("")) << i;
        // No body means no Content-Length header at all, not a length of 0.
        EXPECT_EQ(sent[i].header("Content-Length"),
                  steps[i].body ? std::optional<std::string>(std::to_string(steps[i].body->size())) : std::nullopt)
            << i;
    }
}

TEST_F(HttpClientTest, RedirectIsReturnedNotFollowed) {
    FakeResponse moved = FakeResponse::text(302, "");
    moved.headers = {{"Location", "https://127.0.0.1/elsewhere"}};
    platform_.route("GET", "/old", moved);
    auto got = fetch(get("/old"));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 302);
    EXPECT_EQ(got->location, "https://127.0.0.1/elsewhere");
    EXPECT_TRUE(platform_.requests_to("/elsewhere").empty());
}

TEST_F(HttpClientTest, OnlyHttpsIsSpokenAndNothingConnects) {
    // The URLs carry the server's real port, so an attempt to connect would reach it and raise the
    // counter checked below.
    for (std::string url : {"http://127.0.0.1:" + std::to_string(platform_.port()) + "/a",
                            "ftp://127.0.0.1:" + std::to_string(platform_.port()) + "/a"}) {
        auto got = fetch(HttpRequest{"GET", url, {}, {}});
        ASSERT_FALSE(got) << url;
        EXPECT_EQ(got.error(), Error::offline);
    }
    EXPECT_EQ(platform_.tcp_connections(), 0u);
}

TEST_F(HttpClientTest, UntrustedOrMisnamedServerIsOffline) {
    platform_.route("GET", "/a", FakeResponse::text(200, "x"));
    // The certificate names 127.0.0.1 only.
    HttpClientOptions mapped = http_options_for(platform_.deployment());
    // The connection itself gets through to the running server, so only the name in the
    // certificate can make it fail.
    mapped.connect_to["localhost:443"] = "127.0.0.1:" + std::to_string(platform_.port());
    HttpClient other(mapped);
    auto misnamed = test::await_task(runtime_, other.send(HttpRequest{"GET", "https://localhost/a", {}, {}}));
    EXPECT_FALSE(misnamed);

    HttpClientOptions untrusted = http_options_for(platform_.deployment());
    // Without the test CA the certificate has no trusted issuer, although its name is right.
    untrusted.trust_ca_file.clear();
    HttpClient strict(untrusted);
    auto refused = test::await_task(runtime_, strict.send(get("/a")));
    EXPECT_FALSE(refused);
    EXPECT_TRUE(platform_.requests_to("/a").empty());
}

TEST_F(HttpClientTest, HeadersLaterThanReadLimitAreOffline) {
    FakeResponse slow = FakeResponse::text(200, "late");
    slow.delay = 700ms;
    platform_.route("GET", "/slow", slow);
    // The first value limits connecting, the second reading. The 700 ms delay exceeds the 300 ms
    // read limit and stays below the other, so the read limit must be the one that ends the
    // request.
    client(HttpLimits{2000ms, 300ms});
    auto got = fetch(get("/slow"));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), Error::offline);
}

TEST_F(HttpClientTest, PiecesWithinReadLimitAreReadToTheEnd) {
    FakeResponse drip;
    // Four gaps of 300 ms add up to 1200 ms, far beyond the 500 ms limit. The request succeeds
    // only if the limit is counted anew from piece to piece.
    for (int i = 0; i < 4; ++i) drip.pieces.push_back(Piece{300ms, "piece" + std::to_string(i)});
    platform_.route("GET", "/drip", drip);
    client(HttpLimits{2000ms, 500ms});
    auto got = fetch(get("/drip"));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->body, "piece0piece1piece2piece3");
}

// Headers after 250 ms and the body 250 ms later make 500 ms, more than the limit of 400 ms,
// though neither wait exceeds it.
TEST_F(HttpClientTest, ReadLimitRestartsWhenHeadersArrive) {
    FakeResponse late;
    late.delay = 250ms;
    late.pieces = {Piece{250ms, "body"}};
    platform_.route("GET", "/late", late);
    client(HttpLimits{2000ms, 400ms});
    auto got = fetch(get("/late"));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->body, "body");
}

TEST_F(HttpClientTest, GapBetweenPiecesLongerThanReadLimitIsOffline) {
    FakeResponse stall;
    stall.pieces = {Piece{0ms, "first"}, Piece{900ms, "second"}};
    platform_.route("GET", "/stall", stall);
    client(HttpLimits{2000ms, 300ms});
    auto got = fetch(get("/stall"));
    // The headers and first piece arrive in time, so the fetch succeeds and the error lies in the
    // body, after a gap of 900 ms against a limit of 300 ms.
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 200);
    ASSERT_FALSE(got->body);
    EXPECT_EQ(got->body.error(), Error::offline);
}

// Forwards one TCP connection to `target` after holding it back for `hold`: a peer
// whose handshake is slow but whose answers are prompt.
class SlowStartForwarder {
public:
    // The listener exists before the thread starts, so a client can connect at once. The kernel
    // accepts the TCP connection, and it is the TLS handshake that waits for the hold to end.
    SlowStartForwarder(std::uint16_t target, std::chrono::milliseconds hold) {
        listener_ = test::listen_on_loopback(1, port_);
        thread_ = std::thread([this, target, hold] {
            int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            std::this_thread::sleep_for(hold);
            int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            to.sin_port = htons(target);
            if (::connect(upstream, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
                pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
                char buffer[16384];
                bool open = true;
                // Copies whatever arrives on one side to the other, fds[1 - i]. The loop ends when
                // either side closes, a read or write fails, a write is cut short, or nothing
                // moves for 5 seconds.
                while (open && ::poll(fds, 2, 5000) > 0) {
                    for (int i = 0; i < 2 && open; ++i) {
                        if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
                        ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                        open = n > 0 && ::write(fds[1 - i].fd, buffer, static_cast<std::size_t>(n)) == n;
                    }
                }
            }
            ::close(upstream);
            ::close(client);
        });
    }
    // The shutdown wakes a thread still blocked in accept4. The descriptor is closed only after
    // the join, so its number cannot be reused while the thread still works with it.
    ~SlowStartForwarder() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    std::uint16_t port() const { return port_; }

private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

TEST_F(HttpClientTest, ConnectionSetUpDoesNotCountAgainstTheReadLimit) {
    platform_.route("GET", "/a", FakeResponse::text(200, "prompt"));
    // The entry has the form host:port, and the port is what follows the last colon.
    auto mapped = platform_.deployment().connect_to.at("127.0.0.1:443");
    auto platform_port = static_cast<std::uint16_t>(std::stoi(mapped.substr(mapped.rfind(':') + 1)));
    SlowStartForwarder slow(platform_port, 600ms);
    HttpClientOptions options = http_options_for(platform_.deployment());
    // The hold of 600 ms is twice the read limit but well within the connect limit, so the request
    // succeeds only if the handshake is charged to the connect limit alone.
    options.limits = HttpLimits{3000ms, 300ms};
    options.connect_to["127.0.0.1:443"] = "127.0.0.1:" + std::to_string(slow.port());
    HttpClient c(options);
    auto got = fetch(get("/a"), c);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->body, "prompt");
}

TEST_F(HttpClientTest, ConnectLimitHoldsAgainstSilentTlsPeer) {
    test::SilentServer silent;
    HttpClientOptions options;
    // The limits are the other way round here: 300 ms to connect, 5000 ms to read. If the silent
    // handshake fell under the read limit, the 4 seconds allowed for the task would run out first.
    options.limits = HttpLimits{300ms, 5000ms};
    options.connect_to["127.0.0.1:443"] = "127.0.0.1:" + std::to_string(silent.port());
    HttpClient c(options);
    auto got = test::await_task(runtime_, c.send(get("/a")), 4s);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), Error::offline);
    // One accepted connection also shows that the failed attempt was not repeated.
    EXPECT_EQ(silent.accepted(), 1u);
}

TEST_F(HttpClientTest, AbruptCloseMidBodyIsOffline) {
    FakeResponse cut;
    cut.pieces = {Piece{0ms, "part"}};
    // Announces 100 bytes, sends the 4 of "part" and closes. The short body must come back as an
    // error, not as a complete answer.
    cut.content_length = 100;
    cut.close = true;
    platform_.route("GET", "/cut", cut);
    auto got = fetch(get("/cut"));
    ASSERT_TRUE(got);
    ASSERT_FALSE(got->body);
    EXPECT_EQ(got->body.error(), Error::offline);
}

TEST_F(HttpClientTest, SequentialRequestsReuseOneConnection) {
    platform_.route("GET", "/n", FakeResponse::json({{"n", 1}}));
    // Each fetch reads its body to the end, which leaves the connection free for the next request.
    // A single TLS connection for 20 requests shows that it was kept.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(fetch(get("/n")));
    EXPECT_EQ(platform_.tls_connections(), 1u);
}

TEST_F(HttpClientTest, AFirstRequestFromAnotherContextLeavesTheTransfersOnTheClientsOwn) {
    platform_.route("GET", "/n", FakeResponse::json({{"n", 1}}));
    // The client is given the fixture's executor, and its transfers have to stay there whichever
    // context calls send.
    HttpClient c(http_options_for(platform_.deployment()), runtime_.executor());
    {
        // Standing in for the relay's own I/O context, which sends first and then ends:
        // sockets or a timer left there would never report again.
        Runtime other{1};
        auto first = test::await_task(other, [](HttpClient& client, HttpRequest r) -> asio::awaitable<Result<std::string>> {
            auto response = co_await client.send(std::move(r));
            if (!response) co_return fail(response.error());
            co_return co_await response->read_body();
        }(c, get("/n")));
        ASSERT_TRUE(first);
        // Stopped before the next requests, so whatever the client had tied to this context would
        // be dead by then.
        other.stop();
    }
    for (int i = 0; i < 3; ++i) {
        auto got = fetch(get("/n"), c);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->body, R"({"n":1})");
    }
    // Still the connection opened by the first request, so it outlived the context that had asked
    // for it.
    EXPECT_EQ(platform_.tls_connections(), 1u);
}

TEST_F(HttpClientTest, LargeBodyArrivesWholeThroughSlowConsumer) {
    // 6 MiB of pseudo-random bytes. The fixed seed gives the same data in each run, and a lost,
    // doubled or swapped piece would not go unnoticed as it could in a uniform text.
    std::string body(6 << 20, '\0');
    std::mt19937 rng(7);
    for (auto& c : body) c = static_cast<char>(rng());
    platform_.route("GET", "/big", FakeResponse::text(200, body));
    // The consumer stops for longer than the read limit while the server could send
    // everything: the paused transfer must neither time out nor lose a byte. The limit
    // leaves a sanitizer's slowdown room between two pieces of the running transfer.
    client(HttpLimits{2000ms, 1000ms});
    auto got = test::await_task(runtime_, [](HttpClient& c) -> asio::awaitable<Result<std::string>> {
        HttpRequest request{"GET", "https://127.0.0.1/big", {}, {}};
        auto response = co_await c.send(std::move(request));
        if (!response) co_return fail(response.error());
        std::string out;
        int pieces = 0;
        for (;;) {
            // Three outcomes are folded into one value: an error, an empty optional at the end of
            // the body, or a piece of data. Hence the double dereference below.
            auto piece = co_await response->next_chunk();
            if (!piece) co_return fail(piece.error());
            if (!*piece) break;
            out += **piece;
            // Two pieces are taken first, so the pause falls into a running transfer; at 2500 ms
            // it is well over the read limit of 1000 ms.
            if (++pieces == 2) co_await sleep_for(2500ms);
        }
        co_return out;
    }(client()));
    ASSERT_TRUE(got);
    // Compared outside the macro, so a failure does not print both 6 MiB strings.
    EXPECT_TRUE(*got == body);
}

TEST_F(HttpClientTest, AbandonedAnswerLeavesClientUsable) {
    platform_.route("GET", "/big", FakeResponse::text(200, std::string(4 << 20, 'b')));
    platform_.route("GET", "/small", FakeResponse::text(200, "s"));
    auto first = test::await_task(runtime_, [](HttpClient& c) -> asio::awaitable<Result<std::string>> {
        HttpRequest request{"GET", "https://127.0.0.1/big", {}, {}};
        auto response = co_await c.send(std::move(request));
        if (!response) co_return fail(response.error());
        auto piece = co_await response->next_chunk();
        if (!piece) co_return fail(piece.error());
        // Returning destroys the response with most of the 4 MiB unread. The client has to cope
        // with that and still serve the next request.
        co_return std::string("dropped");
    }(client()));
    ASSERT_TRUE(first);
    auto second = fetch(get("/small"));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->body, "s");
}

// The other tests with timing pass limits of their own, so the default values are pinned down
// here.
TEST(HttpLimitsTest, DefaultsAreTwelveAndFortySeconds) {
    HttpClientOptions options = http_options_for(default_deployment());
    EXPECT_EQ(options.limits.connect, std::chrono::seconds(12));
    EXPECT_EQ(options.limits.read, std::chrono::seconds(40));
}

TEST(SharedHttpClientTest, ConcurrentFirstCallsMakeOneClient) {
    // The shared client lives on the runtime's executor, so the state holding it goes first.
    Runtime runtime{1};
    LauncherState state;
    Deployment deployment = default_deployment();
    constexpr int kCallers = 8;
    std::latch start(kCallers);
    std::vector<std::shared_ptr<HttpClient>> seen(kCallers);
    std::vector<std::thread> threads;
    for (int i = 0; i < kCallers; ++i) {
        threads.emplace_back([&, i] {
            // Holds every thread until all eight have arrived, so that their first calls overlap
            // as closely as possible.
            start.arrive_and_wait();
            // Each thread writes only its own slot of a vector sized beforehand, so the slots need
            // no lock; they are read after the joins.
            seen[i] = shared_http_client_ref(state, deployment, runtime.executor());
        });
    }
    for (auto& t : threads) t.join();
    for (auto& s : seen) EXPECT_EQ(s.get(), seen[0].get());
    EXPECT_NE(seen[0], nullptr);
}

}  // namespace
}  // namespace kv
