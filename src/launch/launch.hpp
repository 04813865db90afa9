// The "game" command and its launch sequence: profile, manifest, every file of the
// client, the Java runtime, the game folder, the install marker and, for "play", the
// options file, the relay or a game ticket, the command line, the process and its
// watcher. "repair" stops after the install marker.
#pragma once

#include <string>

#include <asio/awaitable.hpp>

#include "core/app.hpp"
#include "core/error.hpp"

namespace kv {

// The install marker in a client folder.
inline constexpr std::string_view kInstallMarker = ".vorthmere-installed";

// Refuses an unknown id, action or language ("denied") and a second launch while one
// runs or the game is running ("busy"); otherwise runs `launch_game` and logs "failed"
// when it fails.
asio::awaitable<Result<void>> game_command(App& app, std::string id, std::string action, std::string lang);

// The sequence itself; only `game_command` calls it.
asio::awaitable<Result<void>> launch_game(App& app, std::string id, std::string action, std::string lang);

}  // namespace kv
