/*
 * Binds each command name the page may invoke to its wrapper. A row fills either sync or task,
 * which decides whether the dispatcher runs it in place or spawns it on the runtime; a new command
 * needs a row here to be found.
 */
#include "commands/table.hpp"

#include <array>

#include "commands/account_commands.hpp"
#include "commands/game_command.hpp"
#include "commands/local_commands.hpp"

namespace kv {
namespace {

// The order is the dispatcher's order of comparison.
constexpr std::array kCommands = {
    CommandRow{"login", nullptr, run_login},
    CommandRow{"logout", nullptr, run_logout},
    CommandRow{"profile", nullptr, run_profile},
    CommandRow{"api", nullptr, run_api},
    CommandRow{"social", nullptr, run_social},
    CommandRow{"save_settings", run_save_settings},
    CommandRow{"settings", run_settings},
    CommandRow{"folder", run_folder},
    CommandRow{"logs", run_logs},
    CommandRow{"export_log", run_export_log},
    CommandRow{"game", nullptr, run_game},
    CommandRow{"installed", run_installed},
    CommandRow{"control", run_control},
    CommandRow{"browse", run_browse},
};

}  // namespace

// The span views a constant with static storage, so it stays valid for the whole run.
std::span<const CommandRow> command_table() { return kCommands; }

}  // namespace kv
