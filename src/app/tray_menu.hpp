// What a choice in the tray menu does. "quit" is refused while a launch or the game
// runs: the window comes forward instead and the program keeps running.
#pragma once

#include <string_view>

#include "core/state.hpp"

namespace kv {

enum class TrayAction { show, exit, nothing };

TrayAction tray_menu_action(std::string_view id, const LauncherState& state);

}  // namespace kv
