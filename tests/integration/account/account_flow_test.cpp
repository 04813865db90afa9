// The account, list, friends, folder and page commands through the harness against
// the fake platform, with the real Secret Service (this test runs through
// with_secret_service.sh).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "fake_platform.hpp"
#include "harness_process.hpp"
#include "nested_json.hpp"
#include "session_bus.hpp"
#include "temp_home.hpp"
#include "wait_until.hpp"

namespace kv {
namespace {

using nlohmann::json;
using test::FakeResponse;
using test::HarnessProcess;

const std::string kToken = "kvTOKENsecret" + std::string(51, 'q');  // 64 bytes
const json kProfile = {{"username", "Zoë"}, {"rating", 3}, {"skin_url", "https://127.0.0.1/s.png"}};

class AccountFlowTest : public ::testing::Test {
protected:
    AccountFlowTest() {
        if (std::getenv("KV_SECRET_SERVICE") == nullptr) ADD_FAILURE() << "run through with_secret_service.sh";
        test::write_file(bin_.path() / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$KV_OPENER_LOG\"\n");
        std::filesystem::permissions(bin_.path() / "xdg-open", std::filesystem::perms::owner_all);
        deployment_ = platform_.write_deployment(home_.root() / "deployment.json");
        platform_.route("POST", "/api/launcher/login", FakeResponse::json({{"token", kToken}}));
        platform_.route("GET", "/api/launcher/profile", FakeResponse::json({{"profile", kProfile}}));
        platform_.route("POST", "/api/kelvarion/logout", FakeResponse::json(json::object()));
        platform_.route("POST", "/api/launcher/event", FakeResponse::json(nullptr));
    }

    std::map<std::string, std::optional<std::string>> env() {
        auto e = test::platform_env(deployment_);
        e["PATH"] = bin_.path().string() + ":" + std::getenv("PATH");
        e["KV_OPENER_LOG"] = (bin_.path() / "opened.txt").string();
        return e;
    }

    json call(HarnessProcess& h, const std::string& cmd, json args = json::object()) {
        auto answer = h.call(++id_, cmd, std::move(args));
        if (!answer) {
            ADD_FAILURE() << cmd << ": no answer";
            return json();
        }
        return *answer;
    }

    // Signs in as "u" with password "p"; the answer without its id.
    json sign_in(HarnessProcess& h, bool remember) {
        return strip_id(call(h, "login", {{"username", "u"}, {"password", "p"}, {"remember", remember}}));
    }

    static json ok(json value) { return {{"ok", value}}; }
    static json err(std::string word) { return {{"err", word}}; }
    static json strip_id(json answer) {
        answer.erase("id");
        return answer;
    }

    test::TempHome home_;
    test::TempDir bin_;
    test::FakePlatform platform_;
    std::filesystem::path deployment_;
    int id_ = 0;
};

TEST_F(AccountFlowTest, SignInListsFriendsSignOut) {
    json catalog = {{"games", json::array()}, {"news", json::array()}};
    json servers = {{"servers", json::array({{{"id", "aether"}, {"online", true}, {"players", 4}, {"max", 50}}})}};
    json news = {{"news", json::array({1})}};
    json notes = {{"notifications", json::array()}};
    json friends = {{"people", json::array()}, {"private", false}};
    platform_.route("GET", "/api/kelvarion/catalog", FakeResponse::json(catalog));
    platform_.route("GET", "/api/launcher/servers", FakeResponse::json(servers));
    platform_.route("GET", "/api/news/list", FakeResponse::json(news));
    platform_.route("GET", "/api/launcher/notifications", FakeResponse::json(notes));
    platform_.route("POST", "/api/kelvarion/friends", FakeResponse::json(friends));

    HarnessProcess h(env());
    EXPECT_EQ(strip_id(call(h, "profile")), err("auth"));
    EXPECT_EQ(strip_id(call(h, "login", {{"username", "Zoë o"}, {"password", "p&ss"}, {"remember", true}})),
              ok(kProfile));
    EXPECT_EQ(strip_id(call(h, "profile")), ok(kProfile));
    EXPECT_EQ(strip_id(call(h, "api", {{"route", "catalog"}})), ok(catalog));
    json got_servers = call(h, "api", {{"route", "servers"}});
    ASSERT_TRUE(got_servers["ok"]["ping"].is_number_unsigned());
    got_servers["ok"].erase("ping");
    EXPECT_EQ(got_servers["ok"], servers);
    EXPECT_EQ(strip_id(call(h, "api", {{"route", "news"}})), ok(news));
    EXPECT_EQ(strip_id(call(h, "api", {{"route", "notifications"}})), ok(notes));
    EXPECT_EQ(strip_id(call(h, "api", {{"route", "Servers"}})), err("denied"));
    EXPECT_EQ(strip_id(call(h, "social", {{"op", "search"}, {"name", "a b"}})), ok(friends));
    EXPECT_EQ(strip_id(call(h, "logout")), ok(nullptr));
    EXPECT_EQ(strip_id(call(h, "profile")), err("auth"));
    EXPECT_EQ(strip_id(call(h, "social", {{"op", "list"}, {"name", ""}})), err("auth"));
    EXPECT_EQ(h.finish(), 0);

    auto login = platform_.requests_to("/api/launcher/login");
    ASSERT_EQ(login.size(), 1u);
    EXPECT_EQ(login[0].body, "username=Zo%C3%AB+o&password=p%26ss");
    EXPECT_FALSE(login[0].header("Authorization"));
    EXPECT_EQ(login[0].header("Content-Type"), "application/x-www-form-urlencoded");
    for (const auto& r : platform_.requests()) {
        bool authenticated = r.path == "/api/launcher/profile" || r.path == "/api/kelvarion/friends" ||
                             r.path == "/api/kelvarion/logout" || r.path == "/api/launcher/event";
        EXPECT_EQ(r.header("Authorization"), authenticated ? std::optional("Bearer " + kToken) : std::nullopt) << r.path;
        EXPECT_EQ(r.header("X-VT-Launcher-Version"), authenticated ? std::optional<std::string>("4.3.1") : std::nullopt)
            << r.path;
        EXPECT_FALSE(r.header("User-Agent")) << r.path;
    }
    auto social = platform_.requests_to("/api/kelvarion/friends");
    ASSERT_EQ(social.size(), 1u);
    EXPECT_EQ(social[0].body, R"({"name":"a b","op":"search"})");
    EXPECT_EQ(platform_.requests_to("/api/kelvarion/logout").at(0).body, "{}");
    EXPECT_EQ(platform_.requests_to("/api/launcher/profile").size(), 2u);
    EXPECT_EQ(platform_.tls_connections(), 1u);
}

// The answer goes back to the page as JSON text; the writer recurses once per level.
TEST_F(AccountFlowTest, AnswersNestedPastTheBoundAreOffline) {
    const std::string deep = test::nested_arrays(100000);
    platform_.route("GET", "/api/news/list", FakeResponse::text(200, R"({"news":)" + deep + "}"));
    platform_.route("GET", "/api/launcher/profile",
                    FakeResponse::text(200, R"({"profile":{"username":"u","x":)" + deep + "}}"));
    platform_.route("POST", "/api/kelvarion/friends", FakeResponse::text(200, R"({"people":)" + deep + "}"));
    HarnessProcess h(env());
    EXPECT_EQ(strip_id(call(h, "api", {{"route", "news"}})), err("offline"));
    EXPECT_EQ(sign_in(h, false), err("offline"));
    EXPECT_EQ(strip_id(call(h, "profile")), err("offline"));
    EXPECT_EQ(strip_id(call(h, "social", {{"op", "list"}, {"name", ""}})), err("offline"));
    EXPECT_EQ(h.finish(), 0);
}

TEST_F(AccountFlowTest, RememberedSignInOutlivesTheProcessUntilLogout) {
    {
        HarnessProcess first(env());
        EXPECT_EQ(sign_in(first, true), ok(kProfile));
        EXPECT_EQ(first.finish(), 0);
    }
    platform_.clear_records();
    {
        HarnessProcess second(env());
        EXPECT_EQ(strip_id(call(second, "profile")), ok(kProfile));
        EXPECT_EQ(platform_.requests_to("/api/launcher/profile").at(0).header("Authorization"), "Bearer " + kToken);
        EXPECT_EQ(strip_id(call(second, "logout")), ok(nullptr));
        EXPECT_EQ(second.finish(), 0);
    }
    HarnessProcess third(env());
    EXPECT_EQ(strip_id(call(third, "profile")), err("auth"));
    EXPECT_EQ(third.finish(), 0);
}

TEST_F(AccountFlowTest, NotRememberedSignInEndsWithTheProcess) {
    {
        HarnessProcess first(env());
        EXPECT_EQ(sign_in(first, true), ok(kProfile));
        // Signing in again without remember forgets the stored credential.
        EXPECT_EQ(sign_in(first, false), ok(kProfile));
        EXPECT_EQ(strip_id(call(first, "profile")), ok(kProfile));
        EXPECT_EQ(first.finish(), 0);
    }
    HarnessProcess second(env());
    EXPECT_EQ(strip_id(call(second, "profile")), err("auth"));
    EXPECT_EQ(second.finish(), 0);
}

TEST_F(AccountFlowTest, TokenAppearsInNoOutputOrFile) {
    test::write_file(home_.game_data() / "device-id", "dev-7\n");
    HarnessProcess h(env());
    sign_in(h, true);
    call(h, "profile");
    call(h, "folder", {{"id", "classic"}, {"kind", "logs"}});
    call(h, "export_log");
    call(h, "logs");
    EXPECT_EQ(h.finish(), 0);
    ASSERT_TRUE(platform_.wait_for_requests("/api/launcher/event", 1));
    for (const auto& line : h.lines()) EXPECT_EQ(line.find(kToken), std::string::npos) << line;
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.root())) {
        if (!entry.is_regular_file()) continue;
        ++files;
        EXPECT_EQ(test::read_file(entry.path()).find(kToken), std::string::npos) << entry.path();
    }
    EXPECT_GT(files, 1u);
}

TEST_F(AccountFlowTest, FolderAndBrowseReachTheOpener) {
    HarnessProcess h(env());
    EXPECT_EQ(strip_id(call(h, "folder", {{"id", "aether"}, {"kind", "shaderpacks"}})), ok(nullptr));
    // The opener does not wait for its handler: let the first one record before the next starts.
    std::filesystem::path opened = bin_.path() / "opened.txt";
    test::wait_until([&] { return !test::read_file(opened).empty(); });
    EXPECT_EQ(strip_id(call(h, "folder", {{"id", "Aether"}, {"kind", "game"}})), err("denied"));
    EXPECT_EQ(strip_id(call(h, "browse", {{"path", "/wiki/../shop?server=aether"}})), ok(nullptr));
    EXPECT_EQ(strip_id(call(h, "browse", {{"path", "//127.0.0.1/wiki"}})), err("denied"));
    EXPECT_EQ(strip_id(call(h, "folder", {{"kind", "game"}})),
              err("invalid args `id` for command `folder`: command folder missing required key id"));
    json bad = call(h, "login", {{"username", "u"}, {"password", "p"}, {"remember", "true"}});
    ASSERT_TRUE(bad["err"].is_string());
    EXPECT_TRUE(bad["err"].get<std::string>().starts_with("invalid args `remember` for command `login`: ")) << bad;
    EXPECT_EQ(h.finish(), 0);
    std::string expected =
        (home_.game_data() / "game/aether/shaderpacks").string() + "\nhttps://127.0.0.1/shop?server=aether\n";
    test::wait_until([&] { return test::read_file(opened).size() >= expected.size(); });
    EXPECT_EQ(test::read_file(bin_.path() / "opened.txt"),
              (home_.game_data() / "game/aether/shaderpacks").string() + "\nhttps://127.0.0.1/shop?server=aether\n");
    EXPECT_TRUE(platform_.requests_to("/api/launcher/login").empty());
}

TEST_F(AccountFlowTest, ConcurrentListsAnswerIndependently) {
    // The news are held back until the catalog's answer has been read.
    auto held = std::make_shared<test::ResponseGate>();
    platform_.hold("/api/news/list", held);
    platform_.route("GET", "/api/news/list", FakeResponse::json({{"news", json::array()}}));
    platform_.route("GET", "/api/kelvarion/catalog", FakeResponse::json({{"games", json::array()}}));
    HarnessProcess h(env());
    h.send({{"id", 1}, {"cmd", "api"}, {"args", {{"route", "news"}}}});
    h.send({{"id", 2}, {"cmd", "api"}, {"args", {{"route", "catalog"}}}});
    auto first = h.read_line();
    ASSERT_TRUE(first);
    EXPECT_EQ(json::parse(*first)["id"], 2);
    held->open();
    auto news = h.answer(1);
    ASSERT_TRUE(news);
    EXPECT_EQ((*news)["ok"], json({{"news", json::array()}}));
    EXPECT_EQ(h.finish(), 0);
}

// The real keyring behind a bus that holds back its answers: while signed out every
// authenticated call reads the store, and those reads wait for the store, not for a
// thread of the runtime. More of them than the runtime has threads, and still a list
// that needs no token answers at once.
TEST_F(AccountFlowTest, SlowCredentialStoreHoldsUpNoOtherCommand) {
    json catalog = {{"games", json::array()}};
    platform_.route("GET", "/api/kelvarion/catalog", FakeResponse::json(catalog));
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_NE(bus, nullptr);
    test::BusGate gate(bus);
    auto e = env();
    e["DBUS_SESSION_BUS_ADDRESS"] = gate.address();
    HarnessProcess h(e);
    constexpr int kReaders = 6;
    for (int id = 1; id <= kReaders; ++id) h.send({{"id", id}, {"cmd", "profile"}, {"args", json::object()}});
    h.send({{"id", 100}, {"cmd", "api"}, {"args", {{"route", "catalog"}}}});
    auto first = h.read_line();
    gate.open();
    ASSERT_TRUE(first) << "the list waited behind the store";
    EXPECT_EQ(json::parse(*first), json({{"id", 100}, {"ok", catalog}}));
    for (int id = 1; id <= kReaders; ++id) {
        auto answer = h.answer(id);
        ASSERT_TRUE(answer) << id;
        EXPECT_EQ((*answer)["err"], "auth") << id;
    }
    EXPECT_EQ(h.finish(), 0);
    EXPECT_TRUE(platform_.requests_to("/api/launcher/profile").empty());
}

}  // namespace
}  // namespace kv
