/*
 * Sets up the server side of a launch test: for three clients it routes each file, derives size
 * and SHA-256 from the same bytes and serves a manifest that lists them. serve_manifest and
 * serve_runtime store what they route, and deployment_overrides hashes the stored runtime archive,
 * so a test that swaps the archive must do so before it writes or reads the deployment. The
 * profile route draws its answers from a name list shared with set_usernames. Event requests
 * recorded by the platform are read back through reports.
 */
#include "launch_world.hpp"

#include <sstream>

#include "fake_files.hpp"
#include "fake_java.hpp"
#include "temp_home.hpp"
#include "zip_builder.hpp"

namespace kv::test {
namespace {

using nlohmann::json;

std::string natives_zip() {
    TempDir dir;
    write_zip(dir.path() / "natives.zip", {{.name = "liblwjgl.so", .data = "native code"}});
    return read_file(dir.path() / "natives.zip");
}

// Two ids are told apart; "aether", like any other id, falls through to 1.21.11.
const char* mc_version(const std::string& id) {
    return id == "classic" ? "26.3" : id == "industrial" ? "1.7.10" : "1.21.11";
}

const char* main_class(const std::string& id) {
    return id == "industrial" ? "net.minecraft.launchwrapper.Launch" : "net.fabricmc.loader.impl.launch.knot.KnotClient";
}

}  // namespace

// The id is part of the text files, so bytes delivered for the wrong client show up: "classic"
// gets "option=classic", "aether" gets "option=aether".
std::map<std::string, std::string> client_files(const std::string& id) {
    return {
        {"client.jar", "client jar of " + id},
        {"libraries/lib.jar", "library of " + id},
        {"natives.zip", natives_zip()},
        {"game/config/kelvarion.cfg", "option=" + id + "\n"},
    };
}

std::vector<std::string> logged_events(const std::filesystem::path& storage) {
    std::vector<std::string> out;
    // Each line loses its first word. In a line without a space, find returns npos, npos + 1 wraps
    // to 0 and the whole line is kept.
    std::stringstream lines(read_file(storage / "events.log"));
    std::string line;
    while (std::getline(lines, line)) out.push_back(line.substr(line.find(' ') + 1));
    return out;
}

LaunchWorld::LaunchWorld() {
    platform.route("POST", "/api/launcher/login", FakeResponse::json({{"token", std::string(kToken)}}));
    platform.route("POST", "/api/launcher/event", FakeResponse::json(nullptr));
    platform.route("POST", "/api/aether/launcher/ticket", FakeResponse::json({{"ticket", std::string(kTicket)}}));
    platform.route("POST", "/api/launcher/game-ticket", FakeResponse::json({{"ticket", std::string(kTicket)}}));
    // The list must hold a name before the first profile request, because the handler below calls
    // front() on it.
    set_usernames("abc");
    // The handler holds its own shared pointers instead of this: the name members are declared
    // after platform and so are destroyed before it.
    platform.route("GET", "/api/launcher/profile", [mutex = names_mutex_, names = names_](const RecordedRequest&) {
        std::lock_guard lock(*mutex);
        std::string name = names->front();
        if (names->size() > 1) names->erase(names->begin());
        return FakeResponse::json({{"profile", {{"username", name}, {"rating", 1}}}});
    });
    serve_runtime(fake_java_zip());
    for (std::string id : {"classic", "industrial", "aether"}) {
        json files = json::array();
        for (const auto& [path, bytes] : client_files(id)) {
            std::string url_path = "/files/" + id + "/" + path;
            platform.route("GET", url_path, serve_file(bytes));
            files.push_back({{"path", path}, {"url", file_url(url_path)}, {"size", bytes.size()},
                             {"sha256", sha256_hex(bytes)}});
        }
        json manifest = {
            {"server", id},
            {"mc_version", mc_version(id)},
            {"main_class", main_class(id)},
            {"client_jar", "client.jar"},
            {"classpath", {"libraries/lib.jar"}},
            {"game_files", {"game/config/kelvarion.cfg"}},
            {"files", files},
            {"native_archive", "natives.zip"},
            {"jvm_args", {"-XX:ActiveProcessorCount=1"}},
            {"extra_args", {"--demo"}},
            {"java", {{"version", "21.0.13"}}},
        };
        // The relay's host and port are the key that deployment_overrides maps to the echo server;
        // the other clients carry a plain server port instead.
        if (id == "aether") {
            manifest["asset_index_id"] = "17";
            manifest["relay"] = {{"host", "127.0.0.1"}, {"port", 25568}};
        } else {
            manifest["server_port"] = 25565;
        }
        serve_manifest(id, manifest);
    }
}

json LaunchWorld::manifest(const std::string& id) const { return manifests_.at(id); }

void LaunchWorld::serve_manifest(const std::string& id, const json& manifest) {
    manifests_[id] = manifest;
    platform.route("GET", "/api/launcher/manifest/" + id, FakeResponse::json(manifest));
}

void LaunchWorld::set_usernames(std::string first, std::string later, int switch_after) {
    std::lock_guard lock(*names_mutex_);
    // With "abc", "xyz" and 2 the list is abc, abc, xyz: two requests get abc and the rest xyz,
    // since the handler never removes the last name. With zero or less, `later` is ignored.
    names_->assign(switch_after > 0 ? static_cast<std::size_t>(switch_after) : 1, first);
    if (switch_after > 0) names_->push_back(later);
}

void LaunchWorld::serve_runtime(std::string archive) {
    runtime_archive_ = std::move(archive);
    platform.route("GET", "/java/fake.zip", serve_file(runtime_archive_));
}

json LaunchWorld::deployment_overrides() const {
    json runtimes;
    for (auto id : {"classic", "industrial", "aether"}) {
        runtimes[id] = {{"url", file_url("/java/fake.zip")},
                        {"sha256", sha256_hex(runtime_archive_)},
                        {"size", runtime_archive_.size()}};
    }
    // Starts from the platform's own table, so its entries stay and the relay address is added.
    json connect = platform.deployment_json()["connect_to"];
    connect["127.0.0.1:25568"] = echo.address();
    return {{"java_runtimes", runtimes}, {"connect_to", connect}};
}

std::filesystem::path LaunchWorld::write_deployment(const std::filesystem::path& file) const {
    return platform.write_deployment(file, deployment_overrides());
}

Deployment LaunchWorld::deployment() const { return platform.deployment(deployment_overrides()); }

std::vector<std::string> LaunchWorld::reports() const {
    std::vector<std::string> kinds;
    for (const auto& request : platform.requests_to("/api/launcher/event")) {
        // With exceptions switched off, a malformed body parses to a discarded value, which is no
        // object and is skipped.
        auto body = json::parse(request.body, nullptr, false);
        if (body.is_object() && body.contains("event") && body["event"] != "online") kinds.push_back(body["event"]);
    }
    return kinds;
}

}  // namespace kv::test
