// The platform API request and the mapping of its answers.
#include "net/api.hpp"

#include "account_fixture.hpp"
#include "nested_json.hpp"

namespace kv {
namespace {

using namespace std::chrono_literals;
using test::AccountTest;
using test::FakeResponse;
using test::kToken;
using test::Piece;

// Sends requests through send_api_request and checks how a status and a body turn into a Json
// value or a single Error. A request with a body goes out as POST, one without as GET, and both
// need a usable token before a connection is opened. Further tests hold the bounds on nesting and
// size, and check when a connection may serve the next request. Most tests put the token straight
// into the state and route one answer per request.
class ApiTest : public AccountTest {
protected:
    Result<Json> send(std::string route, std::optional<Json> body) {
        return run(send_api_request(app, std::move(route), std::move(body)));
    }
};

TEST_F(ApiTest, SignedOutSendsNothingAndIsAuth) {
    auto got = send("launcher/profile", std::nullopt);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), Error::auth);
    EXPECT_EQ(platform.tcp_connections(), 0u);
    // With the slot empty, the store is asked exactly once before the request gives up.
    EXPECT_EQ(store->reads, 1);
}

TEST_F(ApiTest, AuthenticatedRequestCarriesExactlyItsHeaders) {
    sign_in_directly();
    // The body is the JSON text null, which is a valid answer, so the sends below succeed with a
    // null value.
    platform.route("POST", "/api/launcher/event", FakeResponse::json(nullptr));
    platform.route("GET", "/api/launcher/profile", FakeResponse::json(nullptr));
    ASSERT_TRUE(send("launcher/event", Json{{"z", 1}, {"a", Json{{"y", true}, {"b", "x"}}}}));
    ASSERT_TRUE(send("launcher/profile", std::nullopt));
    auto post = platform.requests_to("/api/launcher/event");
    ASSERT_EQ(post.size(), 1u);
    EXPECT_EQ(post[0].method, "POST");
    // Keys come out sorted at both levels and without spaces, although "z" was given first.
    EXPECT_EQ(post[0].body, R"({"a":{"b":"x","y":true},"z":1})");
    std::vector<std::pair<std::string, std::string>> expected = {
        {"Host", "127.0.0.1"},
        {"Accept", "*/*"},
        {"Authorization", "Bearer " + kToken},
        {"X-VT-Launcher-Version", "4.3.1"},
        {"Content-Type", "application/json"},
        {"Content-Length", std::to_string(post[0].body.size())},
    };
    EXPECT_EQ(post[0].headers, expected);
    auto get = platform.requests_to("/api/launcher/profile");
    ASSERT_EQ(get.size(), 1u);
    EXPECT_EQ(get[0].method, "GET");
    // Drops Content-Type and Content-Length, the last two entries, which a GET without a body must
    // not carry.
    expected.resize(4);
    EXPECT_EQ(get[0].headers, expected);
}

struct StatusCase {
    int status;
    std::string body;
    std::optional<Error> error;  // nothing: the body's JSON is the result
};

TEST_F(ApiTest, AnswersMapToWords) {
    sign_in_directly();
    // A success status is not enough: the body must also parse, so 204 with an empty body is
    // offline, as is a string holding a byte that is not UTF-8. For the error statuses the body
    // plays no part. A redirect is not followed but counts as unavailable, and 401 means auth
    // here, where login calls it invalid.
    const StatusCase cases[] = {
        {200, "[]", std::nullopt},
        {201, "null", std::nullopt},
        {204, "", Error::offline},
        {200, " {\"a\":1} ", std::nullopt},
        {200, "", Error::offline},
        {200, "{not json", Error::offline},
        {200, "\"\xff\"", Error::offline},
        {302, "{}", Error::unavailable},
        {401, "{\"token\":\"x\"}", Error::auth},
        {403, "{}", Error::denied},
        {426, "[]", Error::update},
        {404, "{}", Error::unavailable},
        {500, "{}", Error::unavailable},
    };
    for (const auto& c : cases) {
        platform.route("GET", "/api/x", FakeResponse::text(c.status, c.body));
        auto got = send("x", std::nullopt);
        if (c.error) {
            ASSERT_FALSE(got) << c.status << " " << c.body;
            EXPECT_EQ(got.error(), *c.error) << c.status << " " << c.body;
        } else {
            ASSERT_TRUE(got) << c.status << " " << c.body;
            EXPECT_EQ(*got, Json::parse(c.body)) << c.body;
        }
    }
}

// Every answer of the platform, the profile, lists, friends and tickets alike, is read here.
TEST_F(ApiTest, BodiesWithANulOrNestedPastTheBoundAreOffline) {
    using namespace std::string_literals;
    using test::nested_arrays;
    sign_in_directly();
    struct Case {
        std::string body;
        std::optional<std::string> value;  // nothing: "offline"; else the answer as compact JSON
    };
    // The s suffix keeps the NUL and what follows it; a plain literal would end there and leave
    // the valid {"a":1}. Nesting is accepted at exactly kMaxJsonDepth and refused one level
    // deeper. A leading byte order mark is skipped, and of two equal keys the last one wins.
    const Case cases[] = {
        {"{\"a\":1}\0 junk"s, std::nullopt},
        {"{\"a\":1}\n\0"s, std::nullopt},
        {nested_arrays(kMaxJsonDepth + 1), std::nullopt},
        {R"({"news":)" + nested_arrays(100000) + "}", std::nullopt},
        {nested_arrays(kMaxJsonDepth), nested_arrays(kMaxJsonDepth)},
        {"\xEF\xBB\xBF{\"a\":1}", R"({"a":1})"},
        {R"({"a":1,"a":2})", R"({"a":2})"},
    };
    for (const auto& c : cases) {
        platform.route("GET", "/api/x", FakeResponse::text(200, c.body));
        auto got = send("x", std::nullopt);
        if (c.value) {
            // Cuts the message to 40 bytes, since some of these bodies are very long.
            ASSERT_TRUE(got) << c.body.substr(0, 40);
            EXPECT_EQ(to_json_text(*got), *c.value);
        } else {
            EXPECT_EQ(got, fail(Error::offline)) << c.body.substr(0, 40);
        }
    }
}

TEST_F(ApiTest, BodyCutOffIsOffline) {
    sign_in_directly();
    FakeResponse cut = FakeResponse::text(200, "{\"a\":");
    // Five bytes are sent where 50 are announced, and the close then ends the body early.
    cut.content_length = 50;
    cut.close = true;
    platform.route("GET", "/api/x", cut);
    auto got = send("x", std::nullopt);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), Error::offline);
}

// A JSON text of exactly `size` bytes.
std::string json_text_of_size(std::size_t size) { return "\"" + std::string(size - 2, 'a') + "\""; }

struct OversizedCase {
    const char* name;
    FakeResponse response;
};

TEST_F(ApiTest, AnswerBeyondTheBoundIsOfflineWhileItArrives) {
    sign_in_directly();
    // One byte too long but valid JSON, so only its size can refuse it.
    std::string over = json_text_of_size(kWholeBodyLimit + 1);
    FakeResponse chunked = FakeResponse::text(200, over);
    chunked.chunked = true;
    FakeResponse until_close;
    // Has neither a length nor chunks, so the reader learns the end of the body only from the
    // close.
    until_close.raw = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + over;
    until_close.close = true;
    // The rest of these bodies would take longer than the test waits: only a bound
    // held while the bytes arrive can answer in time.
    FakeResponse announced_more;
    announced_more.content_length = std::uint64_t{1} << 30;
    // The first piece is the quote and kWholeBodyLimit letters, one byte over the bound, sent at
    // once; the closing quote follows after 60 s. The head announces 1 GiB, so a client that
    // waited for the whole body would hang here.
    announced_more.pieces = {Piece{0ms, "\"" + std::string(kWholeBodyLimit, 'a')}, Piece{60s, "\""}};
    FakeResponse chunked_more;
    chunked_more.chunked = true;
    chunked_more.pieces = announced_more.pieces;
    const OversizedCase cases[] = {
        {"announced length", FakeResponse::text(200, over)},
        {"chunked", chunked},
        {"ended by the close", until_close},
        {"announced length, rest held back", announced_more},
        {"chunked, rest held back", chunked_more},
    };
    for (const auto& c : cases) {
        platform.route("GET", "/api/launcher/servers", c.response);
        EXPECT_EQ(send("launcher/servers", std::nullopt), fail(Error::offline)) << c.name;
    }
    std::string at_bound = json_text_of_size(kWholeBodyLimit);
    platform.route("GET", "/api/launcher/servers", FakeResponse::text(200, at_bound));
    // A body of exactly the bound is accepted; the value is its text without the two quotes.
    EXPECT_EQ(send("launcher/servers", std::nullopt), Json(at_bound.substr(1, at_bound.size() - 2)));
}

TEST_F(ApiTest, SurplusAfterAnAnswerIsNotTheNextAnswer) {
    sign_in_directly();
    std::string servers = R"({"servers":[]})";
    FakeResponse misframed;
    // Covers the 14 bytes of the first body, so whatever follows in the same piece lies outside
    // the answer.
    misframed.content_length = servers.size();
    // Head first, then the body with a whole second answer behind it in one record.
    misframed.pieces = {Piece{0ms, servers + "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n[]"}};
    platform.route("GET", "/api/launcher/servers", misframed);
    Json profile = {{"profile", {{"username", "p"}}}};
    platform.route("GET", "/api/launcher/profile", FakeResponse::json(profile));
    EXPECT_EQ(send("launcher/servers", std::nullopt), Json::parse(servers));
    EXPECT_EQ(send("launcher/profile", std::nullopt), profile);
    // The connection with leftover bytes must be dropped. Had it been reused, the profile request
    // would have read the waiting "[]" as its answer.
    EXPECT_EQ(platform.tls_connections(), 2u);
}

TEST_F(ApiTest, ManyAuthenticatedRequestsShareOneConnection) {
    sign_in_directly();
    platform.route("GET", "/api/launcher/profile", FakeResponse::json({{"profile", {{"username", "p"}}}}));
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(send("launcher/profile", std::nullopt));
    // Clean answers keep the connection open, so 50 requests need a single TLS handshake.
    EXPECT_EQ(platform.tls_connections(), 1u);
    EXPECT_EQ(platform.requests_to("/api/launcher/profile").size(), 50u);
}

TEST_F(ApiTest, TokenWithLineBreakIsNeverSent) {
    // The first token stays 64 bytes long: 30 kept, 11 put in, and the 23 from position 41 on. A
    // length check would let it pass, so the line break itself must be refused, or it would start
    // a header of its own. The last token gives its length because the literal would otherwise end
    // at the NUL.
    for (std::string token : {kToken.substr(0, 30) + "\r\nX-Evil: 1" + kToken.substr(41), std::string("a\nb"),
                              std::string("a\0b", 3)}) {
        state.sign_in_token.token = token;
        EXPECT_EQ(send("launcher/profile", std::nullopt), fail(Error::auth));
    }
    EXPECT_EQ(platform.tcp_connections(), 0u);
}

TEST_F(ApiTest, PlatformDownIsOffline) {
    sign_in_directly();
    // A copy, so the fixture's own deployment still leads to the fake platform.
    Deployment elsewhere = deployment;
    // Sends connections for the platform to port 1 on the loopback address, where the fake
    // platform does not answer.
    elsewhere.connect_to["127.0.0.1:443"] = "127.0.0.1:1";
    LauncherState other_state;
    other_state.sign_in_token.token = kToken;
    test::TestApp other(Context{runtime, other_state, elsewhere});
    auto got = run(send_api_request(other, "launcher/profile", std::nullopt));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), Error::offline);
}

}  // namespace
}  // namespace kv
