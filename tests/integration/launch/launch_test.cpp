// The launch sequence in this process against the fake platform: its failures, each
// from the step that produces it, and the game's end as the watcher handles it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include "account/credential_store.hpp"
#include "await_task.hpp"
#include "fake_files.hpp"
#include "fake_java.hpp"
#include "fifo.hpp"
#include "launch/launch.hpp"
#include "launch_world.hpp"
#include "nested_json.hpp"
#include "recording_app.hpp"
#include "settings/settings.hpp"
#include "temp_home.hpp"
#include "zip_builder.hpp"

namespace kv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Calls game_command directly on a Runtime in this process, so tests can set the flags in `state`
// and read them back. The members are public because the `arrange` functions of the failure table
// are not members and reach into the fixture.
class LaunchTest : public testing::Test {
public:
    LaunchTest() {
        // The program makes the storage folder at start.
        fs::create_directories(home.storage());
        // `value()` throws if the token can't be stored, so a test doesn't go on without a
        // signed-in player.
        replace_sign_in_token(state, std::string(test::kToken)).value();
        test::write_file(home.game_data() / "device-id", "device-1");
    }
    // Members are destroyed in reverse order, so `app` and `state` go before `runtime`. Tasks
    // still running could then use destroyed objects, which is why the runtime is drained and
    // stopped here, while all members still exist.
    ~LaunchTest() override {
        runtime.wait_idle();
        runtime.stop();
    }

    // Blocks the test's thread until the command has its result, for at most 30 seconds. A
    // successful play returns once the game has started, not when it has ended.
    Result<void> game(const std::string& id, const std::string& action, const std::string& lang = "en") {
        return test::await_task(runtime, game_command(app, id, action, lang), 30s);
    }

    std::vector<std::string> log() const { return test::logged_events(home.storage()); }

    // Counts files as well as folders whose name starts with ".tmp". A missing storage folder
    // counts as nothing left, since directory_iterator would throw on it.
    bool natives_left() const {
        if (!fs::exists(home.storage())) return false;
        for (const auto& entry : fs::directory_iterator(home.storage())) {
            if (entry.path().filename().native().starts_with(".tmp")) return true;
        }
        return false;
    }

    // Every task the launch started (reports, relay, watcher) has ended.
    bool idle_within(std::chrono::milliseconds limit) {
        // wait_idle has no limit of its own, so it runs on another thread and the future is
        // checked against `limit`. The future's destructor joins that thread, so it never outlives
        // the call.
        auto done = std::async(std::launch::async, [this] { runtime.wait_idle(); });
        return done.wait_for(limit) == std::future_status::ready;
    }

    // Polls the recorded events every 10 ms and looks at the name only, not the payload. Events
    // stay in the list, so one that came before the call is found at once.
    bool wait_for_event(const std::string& name, std::chrono::milliseconds limit = 10s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            for (const auto& [event, payload] : app.events()) {
                if (event == name) return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    void write_settings(const std::string& text) { test::write_file(home.storage() / "settings.json", text); }

    test::TempHome home;
    test::NoProxyEnv no_proxy;
    test::TempDir records;
    // Takes its path from `records`, so it has to be declared after it. A game that starts writes
    // this file, and its absence is how tests show that none did.
    test::ScopedEnv record_env{"KV_FAKE_JAVA_RECORD", (records.path() / "java.json").native()};
    test::LaunchWorld world;
    Deployment deployment = world.deployment();
    Runtime runtime{3};
    LauncherState state;
    // Built from `runtime`, `state` and `deployment`, so it must stay after all three.
    test::RecordingApp app{{runtime, state, deployment}};
};

TEST_F(LaunchTest, RefusedCommandsTouchNeitherFlagsNorLog) {
    struct Case {
        std::string id, action, lang;
        Error error;
    };
    // Ids, actions and languages are matched exactly, including case: "Classic", "Play" and "EN"
    // are refused just like the unknown "de" and "install".
    const Case kCases[] = {
        {"Classic", "play", "en", Error::denied}, {"aether", "Play", "en", Error::denied},
        {"aether", "play", "EN", Error::denied},  {"aether", "play", "de", Error::denied},
        {"aether", "install", "ru", Error::denied},
    };
    for (const auto& c : kCases) {
        auto result = game(c.id, c.action, c.lang);
        ASSERT_FALSE(result.has_value()) << c.id << " " << c.action << " " << c.lang;
        EXPECT_EQ(result.error(), c.error);
    }
    // The flags are set by hand to imitate a running game and then a launch in progress. A refused
    // command must leave launch_in_progress as it found it: 0 in the first case, and 1 in the
    // second, where the flag belongs to the other launch and clearing it would let a further one
    // in.
    state.game_running = 1;
    EXPECT_EQ(game("aether", "repair").error(), Error::busy);
    EXPECT_EQ(state.launch_in_progress, 0);
    state.game_running = 0;
    state.launch_in_progress = 1;
    EXPECT_EQ(game("aether", "repair").error(), Error::busy);
    EXPECT_EQ(state.launch_in_progress, 1);
    state.launch_in_progress = 0;
    EXPECT_FALSE(fs::exists(home.storage() / "events.log"));
    EXPECT_TRUE(world.platform.requests().empty());
}

// One way for a launch to fail. `arrange` runs on the finished fixture just before the command and
// changes the served answers, the files or the settings. `error` is the word the command must
// return.
struct FailureCase {
    const char* name;
    std::string id;
    std::string action;
    std::function<void(LaunchTest&)> arrange;
    Error error;
};

// Without this, GoogleTest would print the struct as raw bytes. It is found by argument-dependent
// lookup, so it must stay in the namespace of FailureCase.
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

// Returns a function that takes the normal manifest of the client, applies `change` and serves the
// result. Both arguments are captured by value because the function runs long after this call has
// returned.
std::function<void(LaunchTest&)> manifest_with(std::string id, std::function<void(json&)> change) {
    return [id, change](LaunchTest& t) {
        json m = t.world.manifest(id);
        change(m);
        t.world.serve_manifest(id, m);
    };
}

std::function<void(LaunchTest&)> route_status(std::string method, std::string path, int status) {
    return [=](LaunchTest& t) { t.world.platform.route(method, path, test::status_only(status)); };
}

// The word depends on the step as well as on the fault: a 401 for the profile is auth and a 500 is
// unavailable, while a 404 for the manifest is offline.
const FailureCase kFailures[] = {
    {"ProfileRefused", "aether", "play", route_status("GET", "/api/launcher/profile", 401), Error::auth},
    {"ProfileServerFault", "classic", "play", route_status("GET", "/api/launcher/profile", 500), Error::unavailable},
    {"Manifest404", "aether", "play", route_status("GET", "/api/launcher/manifest/aether", 404), Error::offline},
    {"ProfileNameNotText", "classic", "repair",
     [](LaunchTest& t) {
         t.world.platform.route("GET", "/api/launcher/profile", test::FakeResponse::json({{"profile", {{"username", 5}}}}));
     },
     Error::auth},
    {"ManifestConnectionDropped", "aether", "repair",
     [](LaunchTest& t) {
         test::FakeResponse dropped;
         // An empty raw answer followed by a close means that the client gets no response at all,
         // which counts as offline.
         dropped.raw = "";
         dropped.close = true;
         t.world.platform.route("GET", "/api/launcher/manifest/aether", dropped);
     },
     Error::offline},
    {"ManifestBodyCut", "aether", "repair",
     [](LaunchTest& t) {
         auto cut = test::FakeResponse::json(t.world.manifest("aether"));
         // Announces ten bytes more than are sent and then closes. The response has begun, so this
         // is integrity and not offline like the dropped connection above.
         cut.content_length = cut.body.size() + 10;
         cut.close = true;
         t.world.platform.route("GET", "/api/launcher/manifest/aether", cut);
     },
     Error::integrity},
    {"ManifestNotAManifest", "aether", "repair",
     [](LaunchTest& t) {
         t.world.platform.route("GET", "/api/launcher/manifest/aether", test::FakeResponse::json({{"a", 1}}));
     },
     Error::integrity},
    {"ManifestNestedPastTheBound", "aether", "repair",
     [](LaunchTest& t) {
         std::string body = t.world.manifest("aether").dump();
         // The searched text `"java":{` is 8 characters long, so the insertion lands just inside
         // the brace. The trailing comma keeps the document well formed, which leaves the nesting
         // depth as the only reason to refuse it.
         body.insert(body.find(R"("java":{)") + 8, R"("x":)" + test::nested_arrays(200000) + ",");
         t.world.platform.route("GET", "/api/launcher/manifest/aether", test::FakeResponse::text(200, body));
     },
     Error::integrity},
    {"ManifestWithANulAndJunk", "classic", "repair",
     [](LaunchTest& t) {
         // The text before the NUL is a complete, valid manifest. A parser that stopped at the NUL
         // would accept it, so the case shows that the whole body is judged. The NUL is added as a
         // one-character string because a literal would end there.
         std::string body = t.world.manifest("classic").dump() + std::string(1, '\0') + " this is not JSON {";
         t.world.platform.route("GET", "/api/launcher/manifest/classic", test::FakeResponse::text(200, body));
     },
     Error::integrity},
    {"ManifestOfAnotherVersion", "industrial", "play",
     manifest_with("industrial", [](json& m) { m["mc_version"] = "1.7.11"; }), Error::integrity},
    {"FileDigestWrong", "classic", "play",
     manifest_with("classic", [](json& m) { m["files"][0]["sha256"] = std::string(64, '0'); }), Error::integrity},
    {"CancelledDuringDownload", "classic", "repair",
     [](LaunchTest& t) {
         auto bytes = test::client_files("classic").at("client.jar");
         // The handler runs after `arrange` has returned, so it captures a pointer to the
         // fixture's state and its own copy of the bytes instead of the reference `t`.
         LauncherState* state = &t.state;
         t.world.platform.route("GET", "/files/classic/client.jar", [state, bytes](const test::RecordedRequest&) {
             // The cancel arrives while the file is being fetched, and the file itself is answered
             // correctly, so only the cancel can stop the launch.
             state->download_control = static_cast<std::uint8_t>(DownloadControl::cancelled);
             return test::FakeResponse::text(200, bytes);
         });
     },
     Error::cancel},
    {"RuntimeNotAllowed", "aether", "play",
     [](LaunchTest& t) {
         auto s = default_settings();
         // Chooses a runtime that "aether" doesn't accept, so the launch is refused with the
         // runtime word.
         s.java = "8";
         t.write_settings(settings_to_json(s));
     },
     Error::runtime},
    {"StrayMod", "classic", "repair",
     [](LaunchTest& t) { test::write_file(t.home.game_data() / "game/classic/mods/extra.jar", "x"); }, Error::mods},
    {"NativeArchiveBroken", "aether", "repair",
     [](LaunchTest& t) {
         json m = t.world.manifest("aether");
         std::string bytes = "not a zip";
         for (auto& f : m["files"]) {
             if (f["path"] == "natives.zip") {
                 // Size and digest are made to match the broken bytes, so the download check
                 // passes and the fault appears only when the archive is opened.
                 f["size"] = bytes.size();
                 f["sha256"] = test::sha256_hex(bytes);
             }
         }
         t.world.platform.route("GET", "/files/aether/natives.zip", test::serve_file(bytes));
         t.world.serve_manifest("aether", m);
     },
     Error::integrity},
    {"SecondProfileOfAnotherPlayer", "aether", "play", [](LaunchTest& t) { t.world.set_usernames("abc", "xyz", 1); },
     Error::auth},
    {"CancelledBeforeTheOptionsFile", "industrial", "play",
     [](LaunchTest& t) {
         // The handler is copied into a std::function and an atomic can't be copied, so the
         // counter is held by a shared_ptr that all copies use.
         auto calls = std::make_shared<std::atomic<int>>(0);
         LauncherState* state = &t.state;
         t.world.platform.route("GET", "/api/launcher/profile", [calls, state](const test::RecordedRequest&) {
             // The second fetch comes after every download: a cancel now meets only the last wait.
             if (++*calls == 2) state->download_control = static_cast<std::uint8_t>(DownloadControl::cancelled);
             return test::FakeResponse::json({{"profile", {{"username", "abc"}}}});
         });
     },
     Error::cancel},
    {"OptionsFileRefused", "aether", "play",
     [](LaunchTest& t) { test::write_file(t.home.game_data() / "game/aether/options.txt", "resourcePacks:oops\n"); },
     Error::integrity},
    {"TicketRefused", "classic", "play", route_status("POST", "/api/launcher/game-ticket", 403), Error::denied},
    {"TicketNeedsUpdate", "industrial", "play", route_status("POST", "/api/launcher/game-ticket", 426),
     Error::update},
    {"NoServerPort", "industrial", "play", manifest_with("industrial", [](json& m) { m.erase("server_port"); }),
     Error::integrity},
    {"JavaCannotStart", "aether", "play",
     [](LaunchTest& t) {
         test::TempDir dir;
         // Mode 0100644 is a regular file without execute permission, so the runtime unpacks
         // normally but its java can't be started.
         test::write_zip(dir.path() / "rt.zip",
                         {{.name = "jdk-fake/bin/java", .data = "#!/bin/sh\nexit 0\n", .unix_mode = 0100644}});
         t.world.serve_runtime(test::read_file(dir.path() / "rt.zip"));
         // The deployment taken when the fixture was built dates from before the new archive was
         // served, so it is read again.
         t.deployment = t.world.deployment();
     },
     Error::launch},
};

class LaunchFailure : public LaunchTest, public testing::WithParamInterface<FailureCase> {};

// The word comes back, both flags are clear, "failed" is the last log line, no natives
// folder is left and every task the launch started (the relay among them) has ended.
TEST_P(LaunchFailure, EndsWithItsWordAndCleansUp) {
    const FailureCase& c = GetParam();
    // Must come before the command, since the altered answers and files are read while the launch
    // runs.
    c.arrange(*this);
    auto result = game(c.id, c.action);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(state.launch_in_progress, 0);
    EXPECT_EQ(state.game_running, 0);
    ASSERT_FALSE(log().empty());
    EXPECT_EQ(log().back(), "failed " + c.id);
    EXPECT_FALSE(natives_left());
    // Checked with a limit of its own, because the command can return while tasks it started are
    // still finishing.
    EXPECT_TRUE(idle_within(5s));
    EXPECT_FALSE(fs::exists(records.path() / "java.json"));
}

// The case names become part of the test names, so each must be unique and made of letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P(Steps, LaunchFailure, testing::ValuesIn(kFailures),
                         [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(LaunchTest, SecondProfileMismatchLeavesTheOptionsFileUntouched) {
    test::write_file(home.game_data() / "game/aether/options.txt", "lang:de_de\nfullscreen:false");
    // The first profile answer names "abc" and the next one "xyz". The launch compares them before
    // it edits options.txt, so the file must keep its exact bytes, including the missing newline
    // at the end.
    world.set_usernames("abc", "xyz", 1);
    EXPECT_EQ(game("aether", "play").error(), Error::auth);
    EXPECT_EQ(test::read_file(home.game_data() / "game/aether/options.txt"), "lang:de_de\nfullscreen:false");
}

// A FIFO where options.txt belongs: the launch answers its word at once instead of
// waiting for a writer, and the next launch is not refused as "busy".
TEST_F(LaunchTest, AFifoOptionsFileIsStorageAndTheNextLaunchIsNotBusy) {
    auto options = home.game_data() / "game/aether/options.txt";
    test::make_fifo(options);
    for (int launch = 1; launch <= 2; ++launch) {
        // The result is empty if the launch is still stuck on the FIFO. The second round shows
        // that the first failure cleared the in-progress flag, as otherwise it would answer busy
        // instead of storage.
        auto result = test::bounded(options, [&] { return game("aether", "play"); });
        ASSERT_TRUE(result) << "launch " << launch << " waited on the FIFO";
        EXPECT_EQ(*result, fail(Error::storage)) << "launch " << launch;
        EXPECT_EQ(state.launch_in_progress, 0);
        EXPECT_EQ(log().back(), "failed aether");
    }
    // The FIFO must still be there: the launch neither replaces nor deletes what it refuses to
    // read.
    EXPECT_TRUE(fs::is_fifo(options));
    EXPECT_FALSE(fs::exists(records.path() / "java.json")) << "no game was started";
}

// The failure table covers the word for a missing port. This test fixes the order: the ticket has
// already been requested when the port is found to be missing.
TEST_F(LaunchTest, MissingServerPortFailsAfterTheTicketRequest) {
    json m = world.manifest("industrial");
    m.erase("server_port");
    world.serve_manifest("industrial", m);
    EXPECT_EQ(game("industrial", "play").error(), Error::integrity);
    auto tickets = world.platform.requests_to("/api/launcher/game-ticket");
    ASSERT_EQ(tickets.size(), 1u);
    EXPECT_EQ(tickets[0].body, R"({"server_id":"industrial"})");
}

TEST_F(LaunchTest, RepairInstallsOnceAndStartsNothing) {
    ASSERT_TRUE(game("classic", "repair").has_value());
    // The second repair verifies and logs again but finds the client installed, so only one
    // "install" report is expected below.
    ASSERT_TRUE(game("classic", "repair").has_value());
    EXPECT_EQ(test::read_file(home.game_data() / "clients/classic/.vorthmere-installed"), "Kelvarion");
    EXPECT_EQ(log(), (std::vector<std::string>{"verify classic", "installed classic", "verify classic",
                                               "installed classic"}));
    // Reports are sent by tasks that may outlive the command, so the list is complete only once
    // the runtime is idle.
    ASSERT_TRUE(idle_within(5s));
    EXPECT_EQ(world.reports(), std::vector<std::string>{"install"});
    EXPECT_EQ(state.game_running, 0);
    EXPECT_FALSE(natives_left());
    // Writing options.txt and asking for a ticket belong to play, so a repair must do neither.
    EXPECT_FALSE(fs::exists(home.game_data() / "game/classic/options.txt"));
    EXPECT_TRUE(world.platform.requests_to("/api/launcher/game-ticket").empty());
    EXPECT_FALSE(fs::exists(records.path() / "java.json"));
}

TEST_F(LaunchTest, GameThatFailsIsReportedBeforeItsEnd) {
    test::ScopedEnv exit_code("KV_FAKE_JAVA_EXIT", "1");
    // The game exits with code 1 after it has started, so the command itself still succeeds and
    // the failure is reported through events.
    ASSERT_TRUE(game("industrial", "play").has_value());
    ASSERT_TRUE(wait_for_event("exited"));
    ASSERT_TRUE(idle_within(5s));
    using Event = std::pair<std::string, std::string>;
    std::vector<Event> page;
    for (const auto& e : app.events()) {
        // Progress events are left out because they come from the download and say nothing about
        // how the game ended.
        if (e.first != "progress") page.push_back(e);
    }
    // Payloads are recorded as JSON text, so the quotation marks are part of the string.
    EXPECT_EQ(page, (std::vector<Event>{{"start_failure", "\"industrial\""}, {"exited", "\"industrial\""}}));
    EXPECT_EQ(app.windows(), std::vector<WindowRequest>{WindowRequest::unminimize});
    auto lines = log();
    // Only the last three lines matter here; the ones before them come from the verification and
    // the install.
    EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
              (std::vector<std::string>{"launch industrial", "failed industrial", "exit industrial"}));
    EXPECT_EQ(state.game_running, 0);
    EXPECT_FALSE(natives_left());
    EXPECT_EQ(world.reports(), (std::vector<std::string>{"install", "launch", "game_exit"}));
}

}  // namespace
}  // namespace kv
