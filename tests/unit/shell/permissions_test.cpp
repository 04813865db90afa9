/*
 * Checks which built-in window commands a page may call. A call passes only when command, window
 * label and page address are all acceptable, and the table alters these one at a time from a call
 * that passes. Separate tests tie the grant list to the decision and cover the name test and the
 * refusal text.
 */
#include "shell/permissions.hpp"

#include <gtest/gtest.h>

#include <set>

namespace {

constexpr std::string_view kPage = "kelvarion://localhost/index.html";

struct Call {
    std::string_view command;
    std::string_view label;
    std::string_view url;
    bool allowed;
};

// The address rows guard against loose prefix matching: "localhost.evil", a port after the host
// and a missing slash all begin like the real page yet are refused. Command and label are compared
// exactly, so another case or a trailing space is refused too.
constexpr Call kCalls[] = {
    {"plugin:window|minimize", "main", kPage, true},
    {"plugin:updater|download_and_install", "main", "kelvarion://localhost/", true},
    {"plugin:window|internal_toggle_maximize", "main", kPage, false},
    {"plugin:process|exit", "main", kPage, false},
    {"plugin:event|emit", "main", kPage, false},
    {"plugin:event|emit_to", "main", kPage, false},
    {"plugin:window|set_size", "main", kPage, false},
    {"plugin:webview|create_webview", "main", kPage, false},
    {"plugin:window|minimize", "other", kPage, false},
    {"plugin:window|minimize", "Main", kPage, false},
    {"plugin:window|minimize", "main", "http://127.0.0.1:18456/", false},
    {"plugin:window|minimize", "main", "https://www.brenvale.example/index.html", false},
    {"plugin:window|minimize", "main", "kelvarion://localhost.evil/index.html", false},
    {"plugin:window|minimize", "main", "kelvarion://localhost:8080/index.html", false},
    {"plugin:window|minimize", "main", "kelvarion://localhost", false},
    {"plugin:window|minimize", "main", "about:blank", false},
    {"plugin:window|minimize", "main", "", false},
    {"plugin:window|MINIMIZE", "main", kPage, false},
    {"plugin:window|minimize ", "main", kPage, false},
};

TEST(Permissions, DecisionPerCall) {
    for (const Call& call : kCalls) {
        EXPECT_EQ(kv::shell::builtin_allowed(call.command, call.label, call.url), call.allowed)
            << call.command << " from " << call.label << " at " << call.url;
    }
}

TEST(Permissions, ExactlyTheFourteenGrantsFromTheMainPage) {
    // A set drops repeats, so the size counts distinct commands: a grant listed twice would give
    // 13 from 14 entries and fail.
    std::set<std::string_view> granted(kv::shell::kGrantedCommands.begin(), kv::shell::kGrantedCommands.end());
    EXPECT_EQ(granted.size(), 14u);
    for (std::string_view command : granted) EXPECT_TRUE(kv::shell::builtin_allowed(command, "main", kPage)) << command;
}

TEST(Permissions, OnlyPluginNamesAreBuiltin) {
    // Being built in says nothing about being allowed: this same command is refused in the table
    // above. The prefix is matched by case.
    EXPECT_TRUE(kv::shell::is_builtin_command("plugin:process|exit"));
    EXPECT_FALSE(kv::shell::is_builtin_command("settings"));
    EXPECT_FALSE(kv::shell::is_builtin_command("Plugin:window|close"));
}

TEST(Permissions, RefusalText) {
    EXPECT_EQ(kv::shell::not_allowed_by_acl("plugin:process|exit"), "Command plugin:process|exit not allowed by ACL");
}

}  // namespace
