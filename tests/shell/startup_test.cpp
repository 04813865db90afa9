// Start-up, the single-instance rule and the window, seen from outside: the real
// program under Xvfb with openbox, its window inspected with xdotool and xwininfo.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "desktop.hpp"

namespace {

using namespace kv::test;

struct Started {
    std::unique_ptr<Child> program;
    std::string window;
};

class Startup : public ::testing::Test {
protected:
    Started start(std::vector<std::string> args = {}) {
        args.insert(args.begin(), program_path());
        auto program = std::make_unique<Child>(args, desktop.logs());
        auto window = find_main_window();
        EXPECT_TRUE(window) << program->err();
        return {std::move(program), window.value_or("")};
    }
    // The window exists (the page loads in it) but is never mapped.
    static void expect_stays_hidden(const std::string& window) {
        EXPECT_FALSE(wait_until([&] { return window_viewable(window); }, 800ms));
    }

    Desktop desktop;
    TempHome home;
};

TEST_F(Startup, StorageFolderThatCannotBeMadeEndsWithZero) {
    write_file(home.storage(), "a file where the folder belongs");
    Child program({program_path()}, desktop.logs());
    EXPECT_EQ(program.wait_exit(), 0);
    EXPECT_TRUE(program.err().starts_with("Storage: ")) << program.err();
    EXPECT_EQ(program.err().find('\n'), program.err().size() - 1);
    EXPECT_FALSE(find_main_window(300ms));
}

TEST_F(Startup, FirstStartShowsTheWindowCentredAtItsSize) {
    auto first = start();
    ASSERT_TRUE(wait_until([&] { return window_viewable(first.window); }));
    Geometry g = window_geometry(first.window);
    EXPECT_EQ(g.width, 1440);
    EXPECT_EQ(g.height, 900);
    EXPECT_EQ(g.x, (1920 - 1440) / 2);
    EXPECT_EQ(g.y, (1080 - 900) / 2);
    EXPECT_TRUE(std::filesystem::exists(home.storage() / "instance.lock"));
}

TEST_F(Startup, AutostartArgumentCountsOnlyWhenExact) {
    struct Case {
        std::vector<std::string> args;
        bool hidden;
    };
    const Case cases[] = {
        {{"--autostart"}, true},
        {{"--x", "--autostart", "--y"}, true},
        {{"--Autostart"}, false},
        {{"--autostart=1"}, false},
    };
    for (const Case& c : cases) {
        auto first = start(c.args);
        if (c.hidden) expect_stays_hidden(first.window);
        else EXPECT_TRUE(wait_until([&] { return window_viewable(first.window); })) << c.args.back();
        first.program->kill_now();
        ASSERT_TRUE(wait_until([] { return !find_main_window(0ms); }));
    }
}

TEST_F(Startup, SecondStartShowsTheHiddenWindowAndEnds) {
    auto first = start({"--autostart"});
    expect_stays_hidden(first.window);
    Child second({program_path()}, desktop.logs());
    EXPECT_EQ(second.wait_exit(), 0);
    EXPECT_TRUE(wait_until([&] { return window_viewable(first.window); }));
    std::string all = run_command({"xdotool", "search", "--name", "^Kelvarion Launcher$"}).out;
    EXPECT_EQ(all, first.window) << "a second window appeared";
    EXPECT_TRUE(first.program->running());
}

TEST_F(Startup, SecondStartRestoresAMinimizedWindow) {
    auto first = start();
    ASSERT_TRUE(wait_until([&] { return window_viewable(first.window); }));
    run_command({"xdotool", "windowminimize", "--sync", first.window});
    ASSERT_TRUE(wait_until([&] { return window_minimized(first.window); }));
    Child second({program_path()}, desktop.logs());
    EXPECT_EQ(second.wait_exit(), 0);
    EXPECT_TRUE(wait_until([&] { return !window_minimized(first.window) && window_viewable(first.window); }));
}

TEST_F(Startup, SecondAutostartChangesNothing) {
    auto first = start({"--autostart"});
    Child second({program_path(), "--autostart"}, desktop.logs());
    EXPECT_EQ(second.wait_exit(), 0);
    EXPECT_EQ(second.err(), "");
    expect_stays_hidden(first.window);
    EXPECT_TRUE(first.program->running());
}

TEST_F(Startup, LockLeftByAKilledRunIsTaken) {
    auto first = start({"--autostart"});
    first.program->kill_now();
    ASSERT_TRUE(wait_until([] { return !find_main_window(0ms); }));
    auto next = start();
    EXPECT_TRUE(wait_until([&] { return window_viewable(next.window); }));
}

TEST_F(Startup, ClosingHidesAndTheProgramKeepsRunning) {
    auto first = start();
    ASSERT_TRUE(wait_until([&] { return window_viewable(first.window); }));
    run_command({"xdotool", "windowactivate", "--sync", first.window});
    run_command({"xdotool", "key", "alt+F4"});
    EXPECT_TRUE(wait_until([&] { return !window_viewable(first.window); }));
    EXPECT_TRUE(first.program->running());
    // The same window comes back.
    Child second({program_path()}, desktop.logs());
    EXPECT_EQ(second.wait_exit(), 0);
    EXPECT_TRUE(wait_until([&] { return window_viewable(first.window); }));
}

}  // namespace
