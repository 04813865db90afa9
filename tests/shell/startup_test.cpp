// Start-up, the single-instance rule and the window, seen from outside: the real
// program under Xvfb with openbox, its window inspected with xdotool and xwininfo.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "desktop.hpp"
#include "squatter.hpp"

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
    // `first` runs hidden; a second start ends with 0 and brings its window up.
    void expect_second_start_shows(const Started& first) {
        expect_stays_hidden(first.window);
        Child second({program_path()}, desktop.logs());
        EXPECT_EQ(second.wait_exit(), 0);
        EXPECT_TRUE(wait_until([&] { return window_viewable(first.window); }));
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

TEST_F(Startup, LockFileThatCannotBeOpenedEndsSilentlyWithZero) {
    std::filesystem::create_directories(home.storage() / "instance.lock");
    Child program({program_path()}, desktop.logs());
    EXPECT_EQ(program.wait_exit(), 0);
    EXPECT_EQ(program.err(), "");
    EXPECT_FALSE(find_main_window(300ms));
}

TEST_F(Startup, UnreadableDeploymentStopsTheContextWith101) {
    write_file(home.root() / "deployment.json", "{not json");
    ScopedEnv deployment("KELVARION_DEPLOYMENT", (home.root() / "deployment.json").string());
    Child program({program_path()}, desktop.logs());
    EXPECT_EQ(program.wait_exit(), 101);
    EXPECT_NE(program.err().find("application context"), std::string::npos) << program.err();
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
    std::string icons = run_command({"xprop", "-id", first.window, "_NET_WM_ICON"}).out;
    EXPECT_NE(icons.find("Icon (48 x 48)"), std::string::npos);
    // Undecorated: the Motif hints ask for no frame.
    EXPECT_NE(run_command({"xprop", "-id", first.window, "_MOTIF_WM_HINTS"}).out.find("= 0x2, 0x0"), std::string::npos);
}

TEST_F(Startup, WindowNeverShrinksBelowItsMinimum) {
    auto first = start();
    ASSERT_TRUE(wait_until([&] { return window_viewable(first.window); }));
    run_command({"xdotool", "windowsize", "--sync", first.window, "600", "400"});
    wait_until([&] { return window_geometry(first.window).width != 1440; }, 1s);
    Geometry g = window_geometry(first.window);
    EXPECT_GE(g.width, 980);
    EXPECT_GE(g.height, 680);
    run_command({"xdotool", "windowsize", "--sync", first.window, "1800", "1000"});
    EXPECT_TRUE(wait_until([&] { return window_geometry(first.window).width == 1800; }));
}

// The page's title bar is a drag region: a press there moves the window with the
// pointer; a double click asks for a maximize the permission set refuses.
class DragRegion : public Startup {
protected:
    void SetUp() override {
        first = start();
        ASSERT_TRUE(wait_until([&] { return window_viewable(first.window); }));
        // The region exists once the page has drawn its title bar: drag until the
        // window follows, with pauses longer than a double click between tries.
        ASSERT_TRUE(wait_until([&] {
            Geometry was = window_geometry(first.window);
            if (drag(was, 1500ms)) return true;
            std::this_thread::sleep_for(600ms);
            return false;
        }));
        std::this_thread::sleep_for(600ms);
        before = window_geometry(first.window);
    }
    // Presses past the title text and the version, before the window buttons.
    static std::pair<std::string, std::string> title_bar(const Geometry& g) {
        return {std::to_string(g.x + 700), std::to_string(g.y + 12)};
    }
    // Presses on the title bar and moves by (100, 50) in five steps; false when the
    // window did not follow within `wait_to_follow`. The press reaches the shell through the page, which on
    // a loaded machine may take longer than the whole gesture, and the shell starts
    // no move once the button is up (nor does a move that began late count the steps
    // made before it). So the button stays down, the pointer nudged back and forth by
    // a pixel, until the window follows; the steps come after that, and the button
    // is released once the window has caught up with the pointer.
    bool drag(const Geometry& from, std::chrono::milliseconds wait_to_follow = 10s) {
        auto [x, y] = title_bar(from);
        run_command({"xdotool", "mousemove", x, y, "sleep", "0.1", "mousedown", "1"});
        int nudge = 1;
        bool follows = wait_until([&] {
            run_command({"xdotool", "mousemove_relative", "--", std::to_string(nudge), "0"});
            nudge = -nudge;
            Geometry now = window_geometry(first.window);
            return now.x != from.x || now.y != from.y;
        }, wait_to_follow);
        if (follows) {
            Geometry started = window_geometry(first.window);
            for (int step = 1; step <= 5; ++step) {
                run_command({"xdotool", "mousemove_relative", "20", "10", "sleep", "0.03"});
            }
            // Across only: the window manager keeps the window's bottom on the screen.
            wait_until([&] { return window_geometry(first.window).x - started.x >= 100; }, 5s);
        }
        run_command({"xdotool", "mouseup", "1"});
        return follows;
    }
    Started first;
    Geometry before;
};

TEST_F(DragRegion, PressAndMoveDragsTheWindow) {
    ASSERT_TRUE(drag(before));
    ASSERT_TRUE(wait_until([&] { return window_geometry(first.window).x != before.x; }));
    Geometry after = window_geometry(first.window);
    // The window manager may take the release before the last motion.
    EXPECT_NEAR(after.x - before.x, 100, 20);
    EXPECT_NEAR(after.y - before.y, 50, 20);
    EXPECT_EQ(after.width, before.width);
}

TEST_F(DragRegion, DoubleClickKeepsTheSize) {
    auto [x, y] = title_bar(before);
    run_command({"xdotool", "mousemove", x, y, "sleep", "0.1", "click", "--repeat", "2", "--delay", "80", "1"});
    EXPECT_FALSE(wait_until([&] {
        return run_command({"xprop", "-id", first.window, "_NET_WM_STATE"}).out.find("MAXIMIZED") != std::string::npos;
    }, 800ms));
    Geometry after = window_geometry(first.window);
    EXPECT_EQ(after.width, before.width);
    EXPECT_EQ(after.height, before.height);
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

// Under the instance lock only: what killed runs left goes, a folder some process
// still holds locked (a game that outlived its launcher) stays, and a second start
// touches nothing.
TEST_F(Startup, FirstStartRemovesLeftoversOfKilledRuns) {
    namespace fs = std::filesystem;
    write_file(home.storage() / ".tmpAbC123", "settings cut short");
    write_file(home.storage() / ".tmpnat001/liblwjgl.so", "native");
    write_file(home.storage() / "java/.tmpjdk001/jdk/bin/java", "#!");
    write_file(home.storage() / ".tmpgame01/liblwjgl.so", "in use");
    int held = ::open((home.storage() / ".tmpgame01").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_SH), 0);

    auto first = start({"--autostart"});
    EXPECT_FALSE(fs::exists(home.storage() / ".tmpAbC123"));
    EXPECT_FALSE(fs::exists(home.storage() / ".tmpnat001"));
    EXPECT_FALSE(fs::exists(home.storage() / "java/.tmpjdk001"));
    EXPECT_TRUE(fs::exists(home.storage() / ".tmpgame01/liblwjgl.so"));
    ::close(held);

    write_file(home.storage() / ".tmpXyZ789", "a save under way in the first");
    Child second({program_path(), "--autostart"}, desktop.logs());
    EXPECT_EQ(second.wait_exit(), 0);
    EXPECT_TRUE(fs::exists(home.storage() / ".tmpXyZ789"));
    EXPECT_TRUE(first.program->running());
}

TEST_F(Startup, SocketLeftByAKilledRunIsReplaced) {
    auto killed = start({"--autostart"});
    killed.program->kill_now();
    ASSERT_TRUE(wait_until([] { return !find_main_window(0ms); }));
    expect_second_start_shows(start({"--autostart"}));
}

// Another local user binds the signal's names before the first instance starts: the
// abstract name of this user's signal (free for anyone to take) and the socket in
// the runtime folder (which that user cannot enter). A second start still shows the
// window.
TEST_F(Startup, AnotherUserBindingFirstCannotStopTheSecondStart) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to bind as another user";
    std::string name = "com.brenvale.kelvarion.show." + std::to_string(getuid());
    Squatter squatter(kNobody, {name}, {std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / name});
    ASSERT_EQ(squatter.bound().size(), 2u);
    if (squatter.bound()[0] != '1') GTEST_SKIP() << "the abstract name is taken outside this test's network namespace";
    EXPECT_EQ(squatter.bound()[1], '0') << "the other user reached the runtime folder";
    expect_second_start_shows(start({"--autostart"}));
}

TEST_F(Startup, ClosingHidesAndTheProgramKeepsRunning) {
    auto first = start();
    ASSERT_TRUE(wait_until([&] { return window_viewable(first.window); }));
    // On a loaded machine openbox can take the key before it has made the window the
    // active one, and the key then closes nothing: press again while it still shows.
    for (int tries = 0; tries < 5 && window_viewable(first.window); ++tries) {
        run_command({"xdotool", "windowactivate", "--sync", first.window});
        run_command({"xdotool", "key", "alt+F4"});
        wait_until([&] { return !window_viewable(first.window); }, 2s);
    }
    EXPECT_TRUE(wait_until([&] { return !window_viewable(first.window); }));
    EXPECT_TRUE(first.program->running());
    // The same window comes back.
    Child second({program_path()}, desktop.logs());
    EXPECT_EQ(second.wait_exit(), 0);
    EXPECT_TRUE(wait_until([&] { return window_viewable(first.window); }));
}

}  // namespace
