/*
 * Pins the exact text of the content security policy and the update address built from a
 * deployment, and the choice made for a tray menu click. The policy strings are compared whole, so
 * a changed order, space or separator fails the test. The tray tests feed a menu id and the
 * launcher's two activity flags into one decision function.
 */
#include "app/config.hpp"

#include <gtest/gtest.h>

namespace {

// Both hosts are set to known values here because they are written into img-src, platform host
// first; the remaining sources do not vary with them.
TEST(Config, ConfiguredPolicyHasTheSevenDirectivesInOrder) {
    kv::Deployment d = kv::default_deployment();
    d.platform_host = "198.51.100.7";
    d.web_host = "www.example.test";
    EXPECT_EQ(kv::config::content_security_policy(d),
              "default-src 'self'; connect-src 'self' ipc: http://ipc.localhost; "
              "img-src 'self' asset: data: https://198.51.100.7 https://www.example.test; "
              "style-src 'self' 'unsafe-inline'; frame-src http://127.0.0.1:18456; object-src 'none'; "
              "base-uri 'none'");
}

// The served policy must stay the configured one with a single directive appended, so the two
// cannot drift apart. Hashes follow 'self' in the order given, already quoted by the caller.
TEST(Config, ServedPolicyAddsScriptSrcWithSelfAndTheHashes) {
    kv::Deployment d = kv::default_deployment();
    std::string_view hashes[] = {"'sha256-a'", "'sha256-b'", "'sha256-c'"};
    std::string served = kv::config::served_policy(d, hashes);
    EXPECT_EQ(served, kv::config::content_security_policy(d) + "; script-src 'self' 'sha256-a' 'sha256-b' 'sha256-c'");
    EXPECT_EQ(served.find("nonce"), std::string::npos);
}

// Only the host is filled in; the double-braced names must survive as literal text.
TEST(Config, UpdateEndpointKeepsItsPlaceholders) {
    kv::Deployment d = kv::default_deployment();
    d.platform_host = "127.0.0.1";
    EXPECT_EQ(kv::config::update_endpoint_template(d),
              "https://127.0.0.1/api/kelvarion/update/{{target}}/{{arch}}/{{current_version}}");
}

}  // namespace

#include "app/tray_menu.hpp"

namespace {

struct MenuCase {
    std::string_view id;
    bool launching, playing;
    kv::TrayAction action;
};

// Either flag alone turns "quit" into showing the window; it exits only with both clear. Ids match
// by exact case, so "Quit" and an empty id do nothing.
constexpr MenuCase kMenuCases[] = {
    {"show", false, false, kv::TrayAction::show},
    {"show", true, true, kv::TrayAction::show},
    {"quit", false, false, kv::TrayAction::exit},
    {"quit", true, false, kv::TrayAction::show},
    {"quit", false, true, kv::TrayAction::show},
    {"quit", true, true, kv::TrayAction::show},
    {"Quit", false, false, kv::TrayAction::nothing},
    {"", false, false, kv::TrayAction::nothing},
};

TEST(TrayMenu, QuitOnlyWhileNothingRuns) {
    for (const MenuCase& c : kMenuCases) {
        kv::LauncherState state;
        state.launch_in_progress = c.launching ? 1 : 0;
        state.game_running = c.playing ? 1 : 0;
        EXPECT_EQ(kv::tray_menu_action(c.id, state), c.action) << c.id << c.launching << c.playing;
    }
}

}  // namespace
