#include "commands/table.hpp"

#include <array>

#include "commands/local_commands.hpp"

namespace kv {
namespace {

// The order is the dispatcher's order of comparison.
constexpr std::array kCommands = {
    CommandRow{"save_settings", run_save_settings},
    CommandRow{"settings", run_settings},
    CommandRow{"logs", run_logs},
    CommandRow{"export_log", run_export_log},
    CommandRow{"installed", run_installed},
    CommandRow{"control", run_control},
};

}  // namespace

std::span<const CommandRow> command_table() { return kCommands; }

}  // namespace kv
