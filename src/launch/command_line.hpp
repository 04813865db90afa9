// The Java process that runs a game client: its program, working folder, every
// argument in its fixed order, and the environment without the variables through
// which Java would pick up options or a class path the launcher did not choose.
// Not for starting the process (platform/child_process) or for finding the runtime.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace kv {

// Variables removed from the game's environment.
inline constexpr std::string_view kJavaEnvironmentVariables[] = {"JAVA_TOOL_OPTIONS", "JDK_JAVA_OPTIONS",
                                                                 "_JAVA_OPTIONS", "CLASSPATH"};

struct GameCommandValues {
    std::string client_id;
    std::filesystem::path java;  // the runtime's bin/java
    std::filesystem::path game_folder;
    std::filesystem::path client_folder;
    std::uint32_t ram = 4;
    std::uint32_t width = 1280;
    std::uint32_t height = 720;
    bool fullscreen = true;
    std::string lang;
    std::vector<std::string> jvm_args;
    std::optional<std::filesystem::path> natives_folder;
    std::optional<std::uint16_t> relay_port;  // "aether" only
    std::vector<std::filesystem::path> classpath;  // the entries, then the client jar
    std::string main_class;
    std::vector<std::string> extra_args;
    std::string username;
    std::optional<std::string> asset_index_id;
    std::string platform_host;                 // bare address, no scheme or port
    std::optional<std::uint16_t> server_port;  // "classic" and "industrial"
};

struct ProcessCommand {
    std::filesystem::path program;
    std::filesystem::path working_folder;
    std::vector<std::string> args;         // without the program name
    std::vector<std::string> environment;  // "NAME=value"
};

// The class path as Java on Linux reads it: joined with ":", nothing quoted.
// "integrity" for a path holding ":" (it would split) or a double quote.
Result<std::string> join_classpath(const std::vector<std::filesystem::path>& paths);

// "integrity" when the class path cannot be joined, or for "classic" and "industrial"
// without a server port.
Result<std::vector<std::string>> game_arguments(const GameCommandValues& values);

// `environment` ("NAME=value" entries, as in environ) without the Java variables.
std::vector<std::string> game_environment(const char* const* environment);

// The whole command, with the launcher's own environment cleaned.
Result<ProcessCommand> build_game_command(const GameCommandValues& values);

}  // namespace kv
