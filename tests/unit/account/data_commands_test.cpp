// "api" lists and "social" operations.
#include "account/data_commands.hpp"

#include "account_fixture.hpp"

namespace kv {
namespace {

using namespace std::chrono_literals;
using test::AccountTest;
using test::FakeResponse;
using test::kToken;

// Checks the two ways the launcher passes platform data on. api_command turns one of a few fixed
// names into a route and fetches it without a token, while social_command posts an operation and a
// name and needs the token. Answers come back as the platform gave them, except that the servers
// list has the measured ping written into it when it can hold one.
class DataTest : public AccountTest {};

TEST_F(DataTest, RouteNamesAreExact) {
    struct Case {
        std::string_view name;
        std::optional<std::string_view> route;
    };
    // Names match by exact spelling: another case, a trailing space, the empty name and even a
    // real route are all refused.
    const Case cases[] = {
        {"servers", "launcher/servers"}, {"notifications", "launcher/notifications"},
        {"news", "news/list"},           {"catalog", "kelvarion/catalog"},
        {"Servers", std::nullopt},       {"catalog ", std::nullopt},
        {"", std::nullopt},              {"launcher/servers", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(api_route(c.name), c.route) << c.name;
    // An unknown name ends as denied before a connection is opened.
    EXPECT_EQ(run(api_command(app, "Servers")), fail(Error::denied));
    EXPECT_EQ(platform.tcp_connections(), 0u);
}

TEST_F(DataTest, ListsAreFetchedWithoutToken) {
    // A token is held on purpose: the header check below then proves that it is left out, not
    // merely absent.
    sign_in_directly();
    const std::pair<std::string, std::string> routes[] = {
        {"catalog", "/api/kelvarion/catalog"},
        {"news", "/api/news/list"},
        {"notifications", "/api/launcher/notifications"},
    };
    for (const auto& [name, path] : routes) {
        // The platform's own "ping" must survive in these lists; servers is the one that
        // overwrites it.
        Json answer = {{"from", path}, {"ping", "kept"}};
        platform.route("GET", path, FakeResponse::json(answer));
        EXPECT_EQ(run(api_command(app, name)), answer) << name;
        auto sent = platform.requests_to(path);
        ASSERT_EQ(sent.size(), 1u);
        std::vector<std::pair<std::string, std::string>> expected = {{"Host", "127.0.0.1"}, {"Accept", "*/*"}};
        EXPECT_EQ(sent[0].headers, expected) << name;
    }
}

TEST_F(DataTest, ServersCarryTheMeasuredPing) {
    FakeResponse slow = FakeResponse::json({{"servers", Json::array()}, {"ping", "x"}});
    // Sets a floor for the measured time: the ping must be at least 250, and it replaces the "x"
    // that the platform sent.
    slow.delay = 250ms;
    platform.route("GET", "/api/launcher/servers", slow);
    auto got = run(api_command(app, "servers"));
    ASSERT_TRUE(got);
    ASSERT_TRUE((*got)["ping"].is_number_unsigned());
    EXPECT_GE((*got)["ping"].get<std::uint64_t>(), 250u);
    EXPECT_EQ((*got)["servers"], Json::array());

    // A null answer becomes an object that holds nothing but the ping.
    platform.route("GET", "/api/launcher/servers", FakeResponse::json(nullptr));
    got = run(api_command(app, "servers"));
    ASSERT_TRUE(got);
    ASSERT_TRUE(got->is_object());
    EXPECT_EQ(got->size(), 1u);
    EXPECT_TRUE(got->contains("ping"));

    // An array has no place for a key, so it comes back unchanged and without a ping.
    platform.route("GET", "/api/launcher/servers", FakeResponse::json(Json::array({1})));
    EXPECT_EQ(run(api_command(app, "servers")), Json::array({1}));
}

TEST_F(DataTest, ListErrorsAreTheApiWords) {
    platform.route("GET", "/api/news/list", FakeResponse::json({}, 426));
    EXPECT_EQ(run(api_command(app, "news")), fail(Error::update));
    // An empty body is not JSON, so the list is offline despite the 200.
    platform.route("GET", "/api/news/list", FakeResponse::text(200, ""));
    EXPECT_EQ(run(api_command(app, "news")), fail(Error::offline));
}

TEST_F(DataTest, SocialPassesArgumentsInKeyOrder) {
    sign_in_directly();
    Json people = {{"people", Json::array()}, {"private", false}};
    platform.route("POST", "/api/kelvarion/friends", FakeResponse::json(people));
    // The operation is not checked locally: an unknown word goes to the platform, and an empty
    // name is sent as "" rather than left out.
    EXPECT_EQ(run(social_command(app, "anything", "")), people);
    EXPECT_EQ(run(social_command(app, "add", "Zoë \"x\"")), people);
    auto sent = platform.requests_to("/api/kelvarion/friends");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].body, R"({"name":"","op":"anything"})");
    // "name" precedes "op" whatever the argument order; quotes are escaped, while the accented
    // letter stays as its UTF-8 bytes.
    EXPECT_EQ(sent[1].body, "{\"name\":\"Zo\xc3\xab \\\"x\\\"\",\"op\":\"add\"}");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + kToken);
}

TEST_F(DataTest, SocialSignedOutIsAuthWithoutRequest) {
    EXPECT_EQ(run(social_command(app, "list", "")), fail(Error::auth));
    EXPECT_EQ(platform.tcp_connections(), 0u);
}

}  // namespace
}  // namespace kv
