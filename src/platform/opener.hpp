// Hands a folder path or a web address to the user's default handler through
// `xdg-open`, without waiting for it: outside a desktop environment xdg-open runs the
// browser or file manager itself, in the foreground, for as long as the user keeps it
// open. Its end is collected on a thread of its own, so no child is left behind.
#pragma once

#include <string>

#include "core/error.hpp"

namespace kv {

// Success once xdg-open has started; "storage" when it cannot be started. How the
// handler fares after that (xdg-open's exit status) no longer changes the answer.
Result<void> open_with_default_handler(const std::string& target);

}  // namespace kv
