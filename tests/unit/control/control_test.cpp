/*
 * Tests the pause, resume and cancel switch of downloads and the listing of installed clients. The
 * switch is one number in the shared state: 0 lets a waiting download go on, 1 holds it and 2 ends
 * it with the cancel error. The listing depends on marker files below the game data folder, here
 * in a temporary home.
 */
#include "install/control.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <future>

#include "core/folders.hpp"
#include "install/installed.hpp"
#include "runtime/runtime.hpp"
#include "temp_home.hpp"

namespace kv {
namespace {

using namespace std::chrono_literals;

TEST(SetDownloadControl, MapsTheThreeActionsAndRefusesTheRest) {
    struct Case {
        std::string_view action;
        std::optional<std::uint8_t> state;  // nothing: refused, state unchanged
    };
    // The cases share one state and run in order, so the four refused words are tried while it
    // holds the 0 left by resume. Matching is exact: a capital or a trailing space is enough for a
    // refusal.
    constexpr Case kCases[] = {
        {"pause", 1}, {"cancel", 2}, {"resume", 0}, {"Pause", std::nullopt}, {"", std::nullopt},
        {"pause ", std::nullopt}, {"stop", std::nullopt},
    };
    LauncherState state;
    state.download_control = 1;
    for (const auto& c : kCases) {
        auto before = state.download_control.load();
        auto r = set_download_control(state, c.action);
        if (c.state) {
            EXPECT_TRUE(r) << c.action;
            EXPECT_EQ(state.download_control.load(), *c.state) << c.action;
        } else {
            ASSERT_FALSE(r) << c.action;
            EXPECT_EQ(r.error(), Error::denied);
            EXPECT_EQ(state.download_control.load(), before) << c.action;
        }
    }
}

// The coroutine works on the caller's state, which therefore has to outlive the returned future.
std::future<Result<void>> start_wait(Runtime& runtime, LauncherState& state) {
    return asio::co_spawn(runtime.context(), wait_download_control(state), asio::use_future);
}

TEST(WaitDownloadControl, PassesWhileRunningAndFailsWhenCancelled) {
    Runtime runtime(1);
    LauncherState state;
    EXPECT_TRUE(start_wait(runtime, state).get());
    state.download_control = 2;
    EXPECT_EQ(start_wait(runtime, state).get().error(), Error::cancel);
}

TEST(WaitDownloadControl, HoldsWhilePausedUntilResumedOrCancelled) {
    Runtime runtime(1);
    LauncherState state;
    state.download_control = 1;
    auto resumed = start_wait(runtime, state);
    // A timeout is the wanted result: the wait has to be still pending after 400 ms of pause.
    EXPECT_EQ(resumed.wait_for(400ms), std::future_status::timeout);
    state.download_control = 0;
    // Resuming only stores a number, so the waiter has to notice the change by itself, within two
    // seconds.
    ASSERT_EQ(resumed.wait_for(2s), std::future_status::ready);
    EXPECT_TRUE(resumed.get());

    state.download_control = 1;
    auto cancelled = start_wait(runtime, state);
    EXPECT_EQ(cancelled.wait_for(200ms), std::future_status::timeout);
    state.download_control = 2;
    ASSERT_EQ(cancelled.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(cancelled.get().error(), Error::cancel);
}

TEST(InstalledClients, ListsMarkerFilesInTheFixedOrder) {
    test::TempHome home;
    // Before anything is installed the clients folder does not exist, which means an empty list
    // and not a failure.
    EXPECT_TRUE(installed_clients().empty());
    auto clients = game_data_dir() / "clients";
    test::write_file(clients / "aether" / ".vorthmere-installed", "");
    std::filesystem::create_directories(clients / "industrial" / ".vorthmere-installed");  // a folder: no
    std::filesystem::create_directories(clients / "unknown");
    // A marker alone does not list a client whose name is not a known one.
    test::write_file(clients / "unknown" / ".vorthmere-installed", "");
    test::write_file(clients / "classic" / ".vorthmere-installed", "x");
    // The markers were written with aether first, so the result follows the fixed order and not
    // that of creation.
    EXPECT_EQ(installed_clients(), (std::vector<std::string>{"classic", "aether"}));
    // A marker is all that counts; the client's files may be gone.
    EXPECT_TRUE(client_install_marker_exists("classic"));
    EXPECT_FALSE(client_install_marker_exists("industrial"));
}

}  // namespace
}  // namespace kv
