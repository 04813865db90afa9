// What happens when the game ends: the page learns whether it failed and that it
// ended, the window comes back, the launch's natives folder and relay go away, the
// game-running flag falls, and the end is logged and reported.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/app.hpp"
#include "install/temp_folder.hpp"
#include "platform/child_process.hpp"
#include "relay/relay.hpp"

namespace kv {

struct GameWatch {
    ChildProcess process;
    std::string client_id;
    std::optional<TempFolder> natives;
    std::optional<RelayHandle> relay;
};

// Starts the watcher as a task of the app's runtime; nobody waits for it. Nothing in
// it fails visibly: a failed wait counts as a failed game, every other error is ignored.
void watch_game_process(App& app, GameWatch watch);

}  // namespace kv
