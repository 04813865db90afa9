// The table of the program's own commands, in the dispatcher's order of comparison.
#pragma once

#include <span>

#include "commands/dispatch.hpp"

namespace kv {

std::span<const CommandRow> command_table();

}  // namespace kv
