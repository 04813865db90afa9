// "browse" and "folder" through the harness with the real xdg-open. Outside a desktop
// environment xdg-open runs $BROWSER in the foreground; here that is a script that
// records its start and then runs until the test lets it end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "harness_process.hpp"
#include "temp_home.hpp"
#include "wait_until.hpp"

namespace kv {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::HarnessProcess;

constexpr auto kAnswerLimit = 15s;

// Children of `parent` that have ended and were never collected.
int zombie_children(pid_t parent) {
    int zombies = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid ...: comm may hold blanks, so read from its last ")".
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        pid_t ppid = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
        if (ppid == parent && state == 'Z') ++zombies;
    }
    return zombies;
}

class OpenerFlowTest : public ::testing::Test {
protected:
    OpenerFlowTest() {
        test::write_file(browser_,
                         "#!/bin/sh\n"
                         "printf 'started %s\\n' \"$1\" >> \"" + events_.string() + "\"\n"
                         "i=0\n"
                         "while [ ! -e \"" + release_.string() + "\" ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n"
                         "printf 'ended %s\\n' \"$1\" >> \"" + events_.string() + "\"\n");
        std::filesystem::permissions(browser_, std::filesystem::perms::owner_all);
    }
    // However a test ends, the handlers may end too, so the harness can finish.
    ~OpenerFlowTest() override { test::write_file(release_, ""); }

    // No desktop environment to detect and no display: xdg-open falls back to $BROWSER.
    std::map<std::string, std::optional<std::string>> env(std::optional<std::string> path = std::nullopt) {
        std::map<std::string, std::optional<std::string>> e;
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP",
                                 "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                                 "MATE_DESKTOP_SESSION_ID", "LXQT_SESSION_CONFIG", "DESKTOP",
                                 "DBUS_SESSION_BUS_ADDRESS", "KELVARION_DEPLOYMENT"}) {
            e[name] = std::nullopt;
        }
        e["BROWSER"] = browser_.string();
        if (path) e["PATH"] = *path;
        return e;
    }
    std::string events() const { return test::read_file(events_); }

    test::TempHome home_;
    test::TempDir bin_;
    std::filesystem::path browser_ = bin_.path() / "slow-browser";
    std::filesystem::path events_ = bin_.path() / "events.txt";
    std::filesystem::path release_ = bin_.path() / "release";
};

TEST_F(OpenerFlowTest, AnswersWhileTheHandlerStillRuns) {
    HarnessProcess h(env());
    auto page = h.call(1, "browse", {{"path", "/wiki"}}, kAnswerLimit);
    ASSERT_TRUE(page) << "browse waited for the browser to close";
    EXPECT_EQ((*page)["ok"], nullptr) << *page;
    // The next command does not wait behind the first handler either.
    auto folder = h.call(2, "folder", {{"id", "classic"}, {"kind", "logs"}}, kAnswerLimit);
    ASSERT_TRUE(folder) << "folder waited behind the open browser";
    EXPECT_EQ((*folder)["ok"], nullptr) << *folder;

    std::string logs = (home_.game_data() / "game/classic/logs").string();
    ASSERT_TRUE(test::wait_until([&] {
        auto e = events();
        return e.find("started https://203.0.113.40/wiki\n") != std::string::npos &&
               e.find("started " + logs + "\n") != std::string::npos;
    })) << events();
    // Both answers came while both handlers were still open: nothing has ended yet.
    EXPECT_EQ(events().find("ended"), std::string::npos) << events();

    test::write_file(release_, "");
    EXPECT_TRUE(test::wait_until([&] {
        auto e = events();
        return e.find("ended https://203.0.113.40/wiki\n") != std::string::npos &&
               e.find("ended " + logs + "\n") != std::string::npos;
    })) << events();
    // The ended xdg-open processes were collected.
    EXPECT_TRUE(test::wait_until([&] { return zombie_children(h.pid()) == 0; })) << zombie_children(h.pid());
    EXPECT_EQ(h.finish(), 0);
}

TEST_F(OpenerFlowTest, NoHandlerToStartIsStorage) {
    // A PATH without xdg-open: nothing can be started.
    test::TempDir empty;
    HarnessProcess h(env(empty.path().string()));
    auto page = h.call(1, "browse", {{"path", "/wiki"}}, kAnswerLimit);
    ASSERT_TRUE(page);
    EXPECT_EQ((*page)["err"], "storage") << *page;
    auto folder = h.call(2, "folder", {{"id", "aether"}, {"kind", "game"}}, kAnswerLimit);
    ASSERT_TRUE(folder);
    EXPECT_EQ((*folder)["err"], "storage") << *folder;
    EXPECT_EQ(h.finish(), 0);
    EXPECT_EQ(events(), "");
}

}  // namespace
}  // namespace kv
