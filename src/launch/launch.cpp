#include "launch/launch.hpp"

#include <system_error>

#include "account/account.hpp"
#include "core/atomic_file.hpp"
#include "core/client_id.hpp"
#include "core/folders.hpp"
#include "core/safe_path.hpp"
#include "diagnostics/event_log.hpp"
#include "diagnostics/event_report.hpp"
#include "install/control.hpp"
#include "install/download.hpp"
#include "install/file_io.hpp"
#include "install/game_files.hpp"
#include "install/java_runtime.hpp"
#include "install/manifest.hpp"
#include "install/options.hpp"
#include "install/temp_folder.hpp"
#include "install/zip.hpp"
#include "launch/command_line.hpp"
#include "launch/watcher.hpp"
#include "net/api.hpp"
#include "net/http_client.hpp"
#include "relay/game_ticket.hpp"
#include "relay/relay.hpp"
#include "settings/settings.hpp"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Sent without authorisation: the manifest is the same for every player.
asio::awaitable<Result<Manifest>> fetch_manifest(App& app, const std::string& id) {
    HttpRequest request;
    request.url = api_url(app.deployment(), "launcher/manifest/" + id);
    auto client = shared_http_client_ref(app);
    auto response = co_await client->send(std::move(request));
    if (!response) co_return fail(Error::offline);
    if (response->status() >= 400 && response->status() <= 599) co_return fail(Error::offline);
    auto body = co_await response->read_body();
    if (!body) co_return fail(Error::integrity);
    co_return read_manifest(*body);
}

// The profile's "username", which the profile fetch already requires to be a text.
Result<std::string> username_of(const Json& profile) {
    auto username = profile.find("username");
    if (username == profile.end() || !username->is_string()) return fail(Error::auth);
    return username->get<std::string>();
}

Result<std::optional<TempFolder>> extract_natives(const Manifest& manifest, const fs::path& client_folder) {
    if (!manifest.native_archive) return std::optional<TempFolder>();
    auto folder = TempFolder::make(storage_dir());
    if (!folder) return fail(folder.error());
    auto archive = safe_join(client_folder, *manifest.native_archive);
    if (!archive) return fail(archive.error());
    if (auto extracted = extract_zip(*archive, folder->path()); !extracted) return fail(extracted.error());
    return std::optional<TempFolder>(std::move(*folder));
}

// Writes the marker and reports the install only the first time.
Result<void> mark_installed(App& app, const fs::path& client_folder, const std::string& id) {
    const fs::path marker = client_folder / kInstallMarker;
    std::error_code ec;
    auto status = fs::symlink_status(marker, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return fail(Error::storage);
    if (fs::exists(status)) return {};
    if (auto written = write_file_atomic(marker, "Kelvarion"); !written) return written;
    report_event(app, "install", id);
    return {};
}

Result<std::vector<fs::path>> classpath_of(const Manifest& manifest, const fs::path& client_folder) {
    std::vector<fs::path> paths;
    for (const auto& entry : manifest.classpath) {
        auto path = safe_join(client_folder, entry);
        if (!path) return fail(path.error());
        paths.push_back(std::move(*path));
    }
    auto jar = safe_join(client_folder, manifest.client_jar);
    if (!jar) return fail(jar.error());
    paths.push_back(std::move(*jar));
    return paths;
}

// What the installation part of the sequence hands to the start of the game.
struct Installed {
    std::string username;
    Manifest manifest;
    fs::path client_folder;
    fs::path game_folder;
    fs::path java;
    Settings settings;
    std::optional<TempFolder> natives;  // removed with this record unless the watcher takes it
};

asio::awaitable<Result<Installed>> install_client(App& app, const std::string& id) {
    Installed out;
    auto profile = co_await fetch_profile(app);
    if (!profile) co_return fail(profile.error());
    auto username = username_of(*profile);
    if (!username) co_return fail(username.error());
    out.username = std::move(*username);

    auto manifest = co_await fetch_manifest(app, id);
    if (!manifest) co_return fail(manifest.error());
    out.manifest = std::move(*manifest);
    if (auto valid = validate_manifest(out.manifest, id, app.deployment()); !valid) co_return fail(valid.error());

    const fs::path data = game_data_dir();
    auto client_folder = safe_join(data, "clients/" + id);
    if (!client_folder) co_return fail(client_folder.error());
    out.client_folder = std::move(*client_folder);
    auto game_folder = safe_join(data, "game/" + id);
    if (!game_folder) co_return fail(game_folder.error());
    out.game_folder = std::move(*game_folder);

    log_event("verify", id);
    if (auto downloaded = co_await download_files(app, out.manifest.files, out.client_folder); !downloaded) {
        co_return fail(downloaded.error());
    }
    if (auto go_on = co_await wait_download_control(app.state()); !go_on) co_return fail(go_on.error());

    out.settings = load_settings();
    auto java = co_await ensure_java_runtime(app, out.manifest, out.settings);
    if (!java) co_return fail(java.error());
    out.java = std::move(*java);
    if (auto go_on = co_await wait_download_control(app.state()); !go_on) co_return fail(go_on.error());

    auto prepared = prepare_game_files(out.manifest, out.client_folder, out.game_folder, app.deployment());
    if (!prepared) co_return fail(prepared.error());
    auto natives = extract_natives(out.manifest, out.client_folder);
    if (!natives) co_return fail(natives.error());
    out.natives = std::move(*natives);
    if (auto marked = mark_installed(app, out.client_folder, id); !marked) co_return fail(marked.error());
    log_event("installed", id);
    co_return std::move(out);
}

Result<ProcessCommand> game_process(const App& app, const std::string& id, const std::string& lang,
                                    const Installed& installed, std::vector<fs::path> classpath,
                                    std::optional<std::uint16_t> relay_port) {
    GameCommandValues values;
    values.client_id = id;
    values.java = installed.java;
    values.game_folder = installed.game_folder;
    values.client_folder = installed.client_folder;
    values.ram = installed.settings.ram;
    values.width = installed.settings.width;
    values.height = installed.settings.height;
    values.fullscreen = installed.settings.fullscreen;
    values.lang = lang;
    values.jvm_args = installed.manifest.jvm_args;
    if (installed.natives) values.natives_folder = installed.natives->path();
    values.main_class = installed.manifest.main_class;
    values.extra_args = installed.manifest.extra_args;
    values.username = installed.username;
    values.asset_index_id = installed.manifest.asset_index_id;
    values.platform_host = app.deployment().platform_host;
    values.server_port = installed.manifest.server_port;
    values.classpath = std::move(classpath);
    values.relay_port = relay_port;
    return build_game_command(values);
}

asio::awaitable<Result<void>> start_game(App& app, const std::string& id, const std::string& lang,
                                         Installed& installed) {
    auto again = co_await fetch_profile(app);
    if (!again) co_return fail(again.error());
    auto second_name = username_of(*again);
    if (!second_name || *second_name != installed.username) co_return fail(Error::auth);
    if (auto go_on = co_await wait_download_control(app.state()); !go_on) co_return fail(go_on.error());
    if (auto options = prepare_options_txt(id, installed.game_folder, lang, installed.settings.fullscreen); !options) {
        co_return fail(options.error());
    }
    auto classpath = classpath_of(installed.manifest, installed.client_folder);
    if (!classpath) co_return fail(classpath.error());

    std::optional<RelayHandle> relay;
    if (id == "aether") {
        TicketSource tickets = [&app]() { return request_game_ticket(app, "aether"); };
        auto started = start_relay(app.runtime(), game_server_target(app.deployment()), std::move(tickets));
        if (!started) co_return fail(started.error());
        relay = std::move(*started);
    } else {
        auto ticket = co_await request_game_ticket(app, id);
        if (!ticket) co_return fail(ticket.error());
    }

    auto command = game_process(app, id, lang, installed, std::move(*classpath),
                                relay ? std::optional<std::uint16_t>(relay->port()) : std::nullopt);
    if (!command) {
        co_await stop_relay(relay);
        co_return fail(command.error());
    }
    // The game holds the natives folder's lock as long as it runs, so a launcher
    // started after this one has ended leaves the folder alone until the game ends.
    int natives_lock = installed.natives ? installed.natives->lock_descriptor() : -1;
    auto process = spawn_process(command->program, command->working_folder, command->args, command->environment,
                                 natives_lock);
    if (!process) {
        co_await stop_relay(relay);
        co_return fail(Error::launch);
    }
    app.state().game_running.store(1);
    log_event("launch", id);
    report_event(app, "launch", id);
    watch_game_process(app, GameWatch{std::move(*process), id, std::move(installed.natives), std::move(relay)});
    co_return Result<void>();
}

}  // namespace

asio::awaitable<Result<void>> launch_game(App& app, std::string id, std::string action, std::string lang) {
    auto installed = co_await install_client(app, id);
    if (!installed) co_return fail(installed.error());
    // "repair" ends here; its natives folder goes with the record.
    if (action == "repair") co_return Result<void>();
    co_return co_await start_game(app, id, lang, *installed);
}

asio::awaitable<Result<void>> game_command(App& app, std::string id, std::string action, std::string lang) {
    if (auto checked = check_client_id(id); !checked) co_return fail(checked.error());
    if (action != "play" && action != "repair") co_return fail(Error::denied);
    if (lang != "en" && lang != "ru" && lang != "az") co_return fail(Error::denied);
    LauncherState& state = app.state();
    if (state.game_running.load() != 0) co_return fail(Error::busy);
    if (state.launch_in_progress.exchange(1) != 0) co_return fail(Error::busy);
    // Cleared however the sequence ends, an escaping exception included: a flag left set
    // would refuse every later launch.
    struct ClearOnExit {
        std::atomic<std::uint8_t>& flag;
        ~ClearOnExit() { flag.store(0); }
    } clear{state.launch_in_progress};
    state.download_control.store(static_cast<std::uint8_t>(DownloadControl::running));

    auto result = co_await launch_game(app, id, action, lang);
    if (!result) log_event("failed", id);
    co_return result;
}

}  // namespace kv
