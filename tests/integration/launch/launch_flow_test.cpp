// "game" through the harness: repair and play of each client from an empty data folder
// with the fake Java runtime, "aether" through the relay to the fake game server, and
// the refusal of a second launch. Runs with the real Secret Service
// (with_secret_service.sh) since signing in goes through the credential store.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "game_client.hpp"
#include "harness_process.hpp"
#include "launch/offline_uuid.hpp"
#include "launch_world.hpp"
#include "temp_home.hpp"

namespace kv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using Strings = std::vector<std::string>;

// Every test gets its own home, record folder and fake world, then starts a harness with the
// environment from `env`. The deployment file is written in the constructor body because it needs
// both `home` and `world`, and its path reaches the harness through `env`.
class LaunchFlowTest : public testing::Test {
protected:
    LaunchFlowTest() {
        // ADD_FAILURE marks the test as failed but doesn't stop it, so the rest of the constructor
        // still runs.
        if (std::getenv("KV_SECRET_SERVICE") == nullptr) ADD_FAILURE() << "run through with_secret_service.sh";
        test::write_file(home.game_data() / "device-id", "device-1");
        deployment = world.write_deployment(home.root() / "deployment.json");
    }

    // `extra` is copied in last, so a test can override any default set here. A nullopt value
    // stands for a variable that is removed, which is how game_environment reads the same map.
    std::map<std::string, std::optional<std::string>> env(std::map<std::string, std::optional<std::string>> extra = {}) {
        auto e = test::platform_env(deployment);
        e["KV_FAKE_JAVA_RECORD"] = record_file().native();
        // None of these may reach the game.
        e["JAVA_TOOL_OPTIONS"] = "-Dinjected=1";
        e["JDK_JAVA_OPTIONS"] = "-Dinjected=2";
        e["_JAVA_OPTIONS"] = "-Xmx1M";
        e["CLASSPATH"] = "/evil.jar";
        for (auto& [k, v] : extra) e[k] = v;
        return e;
    }

    // The environment the harness got from `env`, as the game should see it: without
    // the four Java variables.
    static Strings game_environment(const std::map<std::string, std::optional<std::string>>& changes) {
        // Starts from this process's own environment, since the harness inherits it, and then
        // replays the changes on top in the same sense: a value sets the variable, nullopt erases
        // it.
        std::map<std::string, std::string> vars;
        for (char** e = environ; *e != nullptr; ++e) {
            std::string entry(*e);
            // Splits at the first '=' only, so "A=b=c" gives the name "A" and the value "b=c".
            vars[entry.substr(0, entry.find('='))] = entry.substr(entry.find('=') + 1);
        }
        for (const auto& [k, v] : changes) {
            if (v) vars[k] = *v;
            else vars.erase(k);
        }
        Strings out;
        for (const auto& [k, v] : vars) {
            if (k != "JAVA_TOOL_OPTIONS" && k != "JDK_JAVA_OPTIONS" && k != "_JAVA_OPTIONS" && k != "CLASSPATH") {
                out.push_back(k + "=" + v);
            }
        }
        // The map is ordered by name alone, which is not the order of whole entries. "A" comes
        // before "A1" in the map, but "A1=x" sorts before "A=x" because '1' is less than '='. The
        // comparison with the recorded list needs the order of whole entries.
        std::sort(out.begin(), out.end());
        return out;
    }

    fs::path record_file() const { return records.path() / "java.json"; }
    json record() const { return json::parse(test::read_file(record_file())); }

    // Returns the answer without its id, so tests can compare it with an exact object such as
    // {"ok": null}. When nothing arrives within 60 seconds the result is the plain string "no
    // answer", which equals no such object and shows up readably in the failure text.
    json call(test::HarnessProcess& h, const std::string& cmd, json args) {
        auto answer = h.call(++id_, cmd, std::move(args), 60s);
        if (!answer) return "no answer";
        answer->erase("id");
        return *answer;
    }
    // ASSERT_TRUE needs a function returning void. `contains` is false for a JSON string too, so
    // the "no answer" result fails here instead of throwing.
    void sign_in(test::HarnessProcess& h) {
        json answer = call(h, "login", {{"username", "abc"}, {"password", "pw"}, {"remember", false}});
        ASSERT_TRUE(answer.contains("ok")) << answer;
    }
    static json game_args(const std::string& id, const std::string& action, const std::string& lang = "ru") {
        return {{"id", id}, {"action", action}, {"lang", lang}};
    }

    // Reads lines until the event `name` with payload `id` arrives.
    static bool wait_for_event(test::HarnessProcess& h, const std::string& name, const std::string& id,
                               std::chrono::milliseconds limit = 30s) {
        // One deadline covers the whole wait: each read gets only the time that is left, so a
        // stream of unrelated lines can't extend the limit.
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            auto line = h.read_line(std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()));
            if (!line) return false;
            // Parsing without exceptions gives a discarded value for a line that isn't JSON. It is
            // no object, so the line is skipped.
            auto j = json::parse(*line, nullptr, false);
            if (j.is_object() && j.value("event", "") == name && j["payload"] == id) return true;
        }
        return false;
    }

    Strings log() const { return test::logged_events(home.storage()); }

    test::TempHome home;
    test::TempDir records;
    test::LaunchWorld world;
    fs::path deployment;
    // Incremented before use, so the first command has id 1. Tests that send by hand pick ids far
    // above this counter, such as 101, to keep the answers apart.
    int id_ = 0;
};

// The parameter is the client id. It selects the expected runtime archive, arguments and ticket
// requests in the test body.
class PlayEachClient : public LaunchFlowTest, public testing::WithParamInterface<std::string> {};

TEST_P(PlayEachClient, RepairThenPlayFromAnEmptyDataFolder) {
    const std::string id = GetParam();
    const bool aether = id == "aether";
    // Kept in a variable because the same changes are needed again below, to work out the
    // environment the game should have received.
    auto changes = env();
    test::HarnessProcess h(changes);
    sign_in(h);
    EXPECT_EQ(call(h, "game", game_args(id, "repair")), json({{"ok", nullptr}}));
    EXPECT_FALSE(fs::exists(record_file())) << "repair starts nothing";
    EXPECT_EQ(call(h, "game", game_args(id, "play")), json({{"ok", nullptr}}));
    ASSERT_TRUE(wait_for_event(h, "exited", id));
    EXPECT_EQ(h.finish(), 0);

    const fs::path clients = home.game_data() / "clients" / id;
    const fs::path game = home.game_data() / "game" / id;
    // Play verifies the installed client again, so "verify" and "installed" appear twice. The
    // "install" report checked next is sent once, for the repair that really put the files in
    // place.
    EXPECT_EQ(log(), (Strings{"verify " + id, "installed " + id, "verify " + id, "installed " + id, "launch " + id,
                              "exit " + id}));
    EXPECT_EQ(world.reports(), (Strings{"install", "launch", "game_exit"}));
    EXPECT_EQ(test::read_file(clients / ".vorthmere-installed"), "Kelvarion");
    EXPECT_EQ(test::read_file(game / "config/kelvarion.cfg"), "option=" + id + "\n");
    EXPECT_NE(test::read_file(game / "options.txt").find("fullscreen:true"), std::string::npos);

    // Progress of every client file and of the runtime archive, announced with the job's size.
    const std::string archive = id == "classic" ? "java-25.zip" : id == "industrial" ? "java-8.zip" : "java-21.zip";
    std::set<std::string> progressed;
    bool window_restored = false;
    std::size_t exited_at = 0, failures = 0;
    for (std::size_t i = 0; i < h.lines().size(); ++i) {
        auto j = json::parse(h.lines()[i], nullptr, false);
        // Window lines carry no "event" key, so they have to be looked at before the `continue`
        // below drops them.
        if (j.value("window", "") == "unminimize") window_restored = true;
        if (!j.contains("event")) continue;
        if (j["event"] == "progress") {
            progressed.insert(j["payload"]["file"].get<std::string>());
            // The total of 4 is the number of client files: the jar, the library, the natives
            // archive and the config file. The runtime archive is not part of that count, so its
            // total is not compared.
            if (j["payload"]["file"] != archive) {
                EXPECT_EQ(j["payload"]["total"], 4);
            }
        }
        if (j["event"] == "exited") exited_at = i;
        if (j["event"] == "start_failure") ++failures;
    }
    EXPECT_EQ(progressed, (std::set<std::string>{"client.jar", "libraries/lib.jar", "natives.zip",
                                                  "game/config/kelvarion.cfg", archive}));
    EXPECT_TRUE(window_restored);
    // Zero would also be the value if no "exited" line had been found. The sign-in answer comes
    // earlier in the output, so a real index is above zero.
    EXPECT_GT(exited_at, 0u);
    EXPECT_EQ(failures, 0u);

    // What the game was started with.
    json started = record();
    Strings argv = started["argv"];
    // Guards the read of argv[4] below, which needs at least five entries.
    ASSERT_GT(argv.size(), 4u);
    EXPECT_EQ(argv[0], (home.storage() / "java" / id / "bin/java").native());
    EXPECT_EQ(started["cwd"], game.native());
    EXPECT_EQ(started["env"].get<Strings>(), game_environment(changes));

    // The folder name differs from run to run, so it is taken from the recorded argument and then
    // checked by its parent folder, its prefix and its absence after the game.
    std::string natives = argv[4].substr(std::string("-Djava.library.path=").size());
    EXPECT_EQ(fs::path(natives).parent_path(), home.storage());
    EXPECT_TRUE(fs::path(natives).filename().native().starts_with(".tmp"));
    EXPECT_FALSE(fs::exists(natives)) << "the natives folder goes with the game";

    Strings expected = {"-Xmx4G", "-Xms2G", "-XX:ActiveProcessorCount=1", "-Djava.library.path=" + natives};
    std::string endpoint;
    // The relay's port is known only at run time, so the endpoint is read from the game's own
    // arguments. The same text must come back after --quickPlayMultiplayer, which ties both places
    // to one relay.
    if (aether) {
        ASSERT_TRUE(argv[5].starts_with("-Dvorthmere.aether.endpoint=127.0.0.1:"));
        endpoint = argv[5].substr(std::string("-Dvorthmere.aether.endpoint=").size());
        expected.push_back("-Dvorthmere.aether.endpoint=" + endpoint);
        expected.push_back("-Dvorthmere.aether.language=ru");
    }
    // The library stands before the client jar on the class path, and the order matters for this
    // exact comparison.
    Strings rest = {"-cp", (clients / "libraries/lib.jar").native() + ":" + (clients / "client.jar").native(),
                    world.manifest(id)["main_class"], "--demo", "--username", "abc", "--accessToken", "0",
                    "--version", "vorthmere-" + id, "--uuid", offline_uuid("abc"), "--versionType", "Vorthmere",
                    "--gameDir", game.native(), "--assetsDir", (clients / "assets").native(), "--width", "1280",
                    "--height", "720"};
    expected.insert(expected.end(), rest.begin(), rest.end());
    if (aether) {
        Strings tail = {"--assetIndex", "17", "--fullscreen", "--quickPlayPath", "quickPlay/log.json",
                        "--quickPlayMultiplayer", endpoint};
        expected.insert(expected.end(), tail.begin(), tail.end());
    } else {
        Strings tail = {"--server", "127.0.0.1", "--port", "25565"};
        expected.insert(expected.end(), tail.begin(), tail.end());
    }
    // argv[0] has already been compared with the runtime's path, so the comparison starts at the
    // second entry.
    EXPECT_EQ(Strings(argv.begin() + 1, argv.end()), expected);

    // Only "classic" and "industrial" ask for a ticket at launch. "aether" gets its tickets when a
    // login passes through the relay, and this game makes no login, so the expected count is 0.
    auto tickets = world.platform.requests_to(aether ? "/api/aether/launcher/ticket" : "/api/launcher/game-ticket");
    ASSERT_EQ(tickets.size(), aether ? 0u : 1u);
    if (!aether) {
        EXPECT_EQ(tickets[0].body, R"({"server_id":")" + id + R"("})");
        EXPECT_EQ(tickets[0].header("X-VT-Launcher-Version"), "4.3.1");
    }
    // The manifest is the same for every player: asked for without the token.
    auto manifests = world.platform.requests_to("/api/launcher/manifest/" + id);
    // One request from the repair and one from the play.
    ASSERT_EQ(manifests.size(), 2u);
    EXPECT_FALSE(manifests[0].header("Authorization"));
    EXPECT_FALSE(manifests[0].header("X-VT-Launcher-Version"));
}

INSTANTIATE_TEST_SUITE_P(Clients, PlayEachClient, testing::Values("classic", "industrial", "aether"));

TEST_F(LaunchFlowTest, AetherPlaysThroughTheRelay) {
    // The fake game makes three connections in this order, and its record holds one entry for each
    // of them.
    test::HarnessProcess h(env({{"KV_FAKE_JAVA_RELAY", "status,login,silent"}}));
    sign_in(h);
    EXPECT_EQ(call(h, "game", game_args("aether", "play", "en")), json({{"ok", nullptr}}));
    // The silent connection alone lasts at least 14.5 seconds, so the wait is longer than the
    // default of 30 seconds.
    ASSERT_TRUE(wait_for_event(h, "exited", "aether", 60s));
    EXPECT_EQ(h.finish(), 0);

    json played = record()["relay"];
    ASSERT_EQ(played.size(), 3u);
    EXPECT_EQ(played[0]["echo"], "ping");
    EXPECT_EQ(played[1]["echo"], "ping");
    // The relay closes a connection that sends nothing, but not before about 15 seconds have
    // passed. The "ping" in "then" shows that the relay still serves a new connection afterwards.
    EXPECT_EQ(played[2]["closed"], true);
    EXPECT_GE(played[2]["closed_ms"].get<int>(), 14'500);
    EXPECT_EQ(played[2]["then"], "ping");

    std::string status = test::handshake_frame(1);
    std::string login = test::ticket_login_frame(test::kTicket);
    // The silent connection adds no frame. The second login frame belongs to the connection made
    // after it.
    EXPECT_EQ(world.echo.frames(), (Strings{status, login, login}));
    // One ticket per login; the status request and the silent connection asked for none.
    auto tickets = world.platform.requests_to("/api/aether/launcher/ticket");
    ASSERT_EQ(tickets.size(), 2u);
    EXPECT_EQ(tickets[0].body, "{}");
    EXPECT_EQ(tickets[0].header("Authorization"), "Bearer " + std::string(test::kToken));

    Strings argv = record()["argv"];
    // The prefix includes the address, so only the port digits are left for stoi.
    std::string endpoint = argv[5].substr(std::string("-Dvorthmere.aether.endpoint=127.0.0.1:").size());
    EXPECT_TRUE(test::connection_refused(static_cast<std::uint16_t>(std::stoi(endpoint))));
}

TEST_F(LaunchFlowTest, OneLaunchAtATime) {
    fs::path go = records.path() / "go";
    // The fake game keeps running until the file `go` exists, so the test decides when it ends.
    test::HarnessProcess h(env({{"KV_FAKE_JAVA_WAIT_FOR", go.native()}}));
    sign_in(h);
    EXPECT_EQ(call(h, "game", game_args("classic", "repair")), json({{"ok", nullptr}}));

    // Two at once: the profile answers slowly, so the first is surely still running.
    test::FakeResponse slow = test::FakeResponse::json({{"profile", {{"username", "abc"}}}});
    slow.delay = 300ms;
    world.platform.route("GET", "/api/launcher/profile", slow);
    // `send` doesn't wait for an answer, unlike `call`, so both commands are pending at the same
    // time.
    h.send({{"id", 101}, {"cmd", "game"}, {"args", game_args("classic", "repair")}});
    h.send({{"id", 102}, {"cmd", "game"}, {"args", game_args("aether", "repair")}});
    auto first = h.answer(101, 30s);
    auto second = h.answer(102, 30s);
    ASSERT_TRUE(first && second);
    // Reduces each answer to null for success or to its error word. Either command may win, so
    // both orders are accepted, but exactly one has to be "busy".
    json both = {(*first).contains("ok") ? (*first)["ok"] : (*first)["err"],
                 (*second).contains("ok") ? (*second)["ok"] : (*second)["err"]};
    EXPECT_TRUE(both == json({nullptr, "busy"}) || both == json({"busy", nullptr})) << both;

    // While the game runs every launch is busy; right after "exited" one is accepted.
    EXPECT_EQ(call(h, "game", game_args("classic", "play")), json({{"ok", nullptr}}));
    EXPECT_EQ(call(h, "game", game_args("classic", "repair")), json({{"err", "busy"}}));
    EXPECT_EQ(call(h, "game", game_args("aether", "play")), json({{"err", "busy"}}));
    // Lets the game end, which is what produces the "exited" event awaited next.
    test::write_file(go, "");
    ASSERT_TRUE(wait_for_event(h, "exited", "classic"));
    EXPECT_EQ(call(h, "game", game_args("classic", "repair")), json({{"ok", nullptr}}));
    EXPECT_EQ(h.finish(), 0);
}

// What killed runs leave in the storage folder goes at the next start; the natives
// folder of a game that outlived its launcher stays until that game has ended.
TEST_F(LaunchFlowTest, KilledRunsLeaveNothingButARunningGamesNatives) {
    fs::path go = records.path() / "go";
    auto changes = env({{"KV_FAKE_JAVA_WAIT_FOR", go.native()}});
    // Declared outside the block because the path is needed after the first launcher is gone.
    fs::path natives;
    {
        test::HarnessProcess h(changes);
        sign_in(h);
        EXPECT_EQ(call(h, "game", game_args("classic", "play")), json({{"ok", nullptr}}));
        for (const auto& e : fs::directory_iterator(home.storage())) {
            if (e.is_directory() && e.path().filename().native().starts_with(".tmp")) natives = e.path();
        }
        ASSERT_FALSE(natives.empty());
        ASSERT_TRUE(fs::exists(natives / "liblwjgl.so"));
    }  // the launcher is killed; the game runs on
    test::write_file(home.storage() / ".tmpAbC123", R"({"ram":4})");       // a settings save cut short
    test::write_file(home.storage() / ".tmpxyz789/liblwjgl.so", "native");  // a launch cut short
    test::write_file(home.storage() / "java/.tmpabc123/jdk/bin/java", "#!");  // an unpack cut short
    // The three names above have six characters after ".tmp", this one only four, so the cleanup
    // must leave it alone.
    test::write_file(home.storage() / ".tmpab12", "not of our naming");
    {
        // The cleanup happens at start, so starting and finishing is enough; no command is sent.
        test::HarnessProcess h(changes);
        EXPECT_EQ(h.finish(), 0);
    }
    EXPECT_FALSE(fs::exists(home.storage() / ".tmpAbC123"));
    EXPECT_FALSE(fs::exists(home.storage() / ".tmpxyz789"));
    EXPECT_FALSE(fs::exists(home.storage() / "java/.tmpabc123"));
    EXPECT_TRUE(fs::exists(home.storage() / ".tmpab12"));
    EXPECT_TRUE(fs::exists(home.storage() / "java/classic/bin/java"));
    EXPECT_TRUE(fs::exists(natives / "liblwjgl.so")) << "the running game still uses it";

    test::write_file(go, "");
    {
        // Granted once the game has ended and its copy of the lock with it.
        int folder = ::open(natives.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(folder, 0);
        EXPECT_EQ(::flock(folder, LOCK_EX), 0);
        ::close(folder);
    }
    EXPECT_TRUE(fs::exists(record_file())) << "the game ran to its end";
    {
        // With the lock gone, the next start treats the folder like any other leftover and removes
        // it.
        test::HarnessProcess h(changes);
        EXPECT_EQ(h.finish(), 0);
    }
    EXPECT_FALSE(fs::exists(natives));
}

}  // namespace
}  // namespace kv
