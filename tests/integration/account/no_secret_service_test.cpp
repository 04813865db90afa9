// Sign-in and sign-out through the harness on desktops without a Secret Service: no
// session bus at all, and a real session bus on which no Secret Service runs or can
// be started. Nothing can be stored there, so only a remembered sign-in fails.
#include <gtest/gtest.h>

#include "fake_platform.hpp"
#include "harness_process.hpp"
#include "session_bus.hpp"
#include "temp_home.hpp"

namespace kv {
namespace {

using nlohmann::json;
using test::FakeResponse;
using test::HarnessProcess;

const std::string kToken = "kvNOKEYRINGtoken" + std::string(48, 'k');  // 64 bytes
const json kProfile = {{"username", "p"}};

class NoSecretServiceTest : public ::testing::Test {
protected:
    NoSecretServiceTest() {
        deployment_ = platform_.write_deployment(home_.root() / "deployment.json");
        platform_.route("POST", "/api/launcher/login", FakeResponse::json({{"token", kToken}}));
        platform_.route("GET", "/api/launcher/profile", FakeResponse::json({{"profile", kProfile}}));
        platform_.route("POST", "/api/kelvarion/logout", FakeResponse::json(json::object()));
        platform_.route("POST", "/api/launcher/event", FakeResponse::json(nullptr));
    }

    test::TempHome home_;
    test::FakePlatform platform_;
    std::filesystem::path deployment_;
    test::BareSessionBus bare_bus_;
};

TEST_F(NoSecretServiceTest, SignInWithoutRememberAndSignOutNeedNoStore) {
    ASSERT_FALSE(bare_bus_.address().empty()) << "dbus-daemon did not start";
    test::TempDir nowhere;
    struct Case {
        std::string what;
        std::string bus;
    };
    const Case cases[] = {
        {"no session bus", "unix:path=" + (nowhere.path() / "no-bus").string()},
        {"a session bus without a Secret Service", bare_bus_.address()},
    };
    for (const Case& c : cases) {
        auto env = test::platform_env(deployment_);
        env["DBUS_SESSION_BUS_ADDRESS"] = c.bus;
        env["DISPLAY"] = std::nullopt;  // no bus started for an X display either
        HarnessProcess h(env);
        int id = 0;
        auto call = [&](const std::string& cmd, json args = json::object()) {
            auto answer = h.call(++id, cmd, std::move(args));
            if (!answer) return json("no answer");
            answer->erase("id");
            return *answer;
        };
        auto login = [&](bool remember) {
            return call("login", {{"username", "u"}, {"password", "p"}, {"remember", remember}});
        };
        EXPECT_EQ(call("profile"), json({{"err", "auth"}})) << c.what;
        EXPECT_EQ(login(false), json({{"ok", kProfile}})) << c.what;
        EXPECT_EQ(call("profile"), json({{"ok", kProfile}})) << c.what;
        EXPECT_EQ(call("logout"), json({{"ok", nullptr}})) << c.what;
        EXPECT_EQ(call("profile"), json({{"err", "auth"}})) << c.what;
        // Only a remembered sign-in needs the store; it fails and keeps nothing.
        EXPECT_EQ(login(true), json({{"err", "storage"}})) << c.what;
        EXPECT_EQ(call("profile"), json({{"err", "auth"}})) << c.what;
        EXPECT_EQ(h.finish(), 0) << c.what;
    }
    EXPECT_EQ(platform_.requests_to("/api/launcher/login").size(), 4u);
    EXPECT_EQ(platform_.requests_to("/api/kelvarion/logout").size(), 2u);
}

}  // namespace
}  // namespace kv
