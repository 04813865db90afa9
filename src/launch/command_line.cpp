#include "launch/command_line.hpp"

#include <unistd.h>

#include "launch/offline_uuid.hpp"

namespace kv {

Result<std::string> join_classpath(const std::vector<std::filesystem::path>& paths) {
    std::string joined;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string& text = paths[i].native();
        // Java splits the class path at every ':' and takes quotes literally, so such a
        // path cannot be written at all.
        if (text.find(':') != std::string::npos || text.find('"') != std::string::npos) {
            return fail(Error::integrity);
        }
        if (i > 0) joined += ':';
        joined += text;
    }
    return joined;
}

Result<std::vector<std::string>> game_arguments(const GameCommandValues& v) {
    const bool aether = v.client_id == "aether";
    std::vector<std::string> args;
    args.push_back("-Xmx" + std::to_string(v.ram) + "G");
    args.push_back("-Xms2G");
    args.insert(args.end(), v.jvm_args.begin(), v.jvm_args.end());
    if (v.natives_folder) args.push_back("-Djava.library.path=" + v.natives_folder->native());
    if (aether) {
        args.push_back("-Dvorthmere.aether.endpoint=127.0.0.1:" + std::to_string(v.relay_port.value_or(0)));
        args.push_back("-Dvorthmere.aether.language=" + v.lang);
    }

    auto classpath = join_classpath(v.classpath);
    if (!classpath) return fail(classpath.error());
    args.push_back("-cp");
    args.push_back(std::move(*classpath));
    args.push_back(v.main_class);
    args.insert(args.end(), v.extra_args.begin(), v.extra_args.end());

    auto pair = [&args](std::string key, std::string value) {
        args.push_back(std::move(key));
        args.push_back(std::move(value));
    };
    pair("--username", v.username);
    pair("--accessToken", "0");
    pair("--version", "vorthmere-" + v.client_id);
    pair("--uuid", offline_uuid(v.username));
    pair("--versionType", "Vorthmere");
    pair("--gameDir", v.game_folder.native());
    pair("--assetsDir", (v.client_folder / "assets").native());
    pair("--width", std::to_string(v.width));
    pair("--height", std::to_string(v.height));
    if (v.asset_index_id) pair("--assetIndex", *v.asset_index_id);

    if (aether) {
        // The other clients take full screen from their options file.
        if (v.fullscreen) args.push_back("--fullscreen");
        pair("--quickPlayPath", "quickPlay/log.json");
        pair("--quickPlayMultiplayer", "127.0.0.1:" + std::to_string(v.relay_port.value_or(0)));
    } else {
        if (!v.server_port) return fail(Error::integrity);
        pair("--server", v.platform_host);
        pair("--port", std::to_string(*v.server_port));
    }
    return args;
}

std::vector<std::string> game_environment(const char* const* environment) {
    std::vector<std::string> out;
    for (auto entry = environment; entry && *entry; ++entry) {
        std::string_view text(*entry);
        std::string_view name = text.substr(0, text.find('='));
        bool removed = false;
        for (auto variable : kJavaEnvironmentVariables) removed = removed || name == variable;
        if (!removed) out.emplace_back(text);
    }
    return out;
}

Result<ProcessCommand> build_game_command(const GameCommandValues& values) {
    auto args = game_arguments(values);
    if (!args) return fail(args.error());
    return ProcessCommand{values.java, values.game_folder, std::move(*args), game_environment(environ)};
}

}  // namespace kv
