/*
 * Turns a tray item's id into an action after reading two atomics of the launcher state, changing
 * nothing itself.
 */
#include "app/tray_menu.hpp"

namespace kv {

TrayAction tray_menu_action(std::string_view id, const LauncherState& state) {
    if (id == "show") return TrayAction::show;
    if (id != "quit") return TrayAction::nothing;
    if (state.game_running.load() != 0 || state.launch_in_progress.load() != 0) return TrayAction::show;
    return TrayAction::exit;
}

}  // namespace kv
