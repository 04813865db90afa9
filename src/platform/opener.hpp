// Hands a folder path or a web address to the user's default handler through
// `xdg-open` and waits for its exit status.
#pragma once

#include <string>

#include "core/error.hpp"

namespace kv {

// "storage" when xdg-open cannot be started or ends with a status other than 0.
Result<void> open_with_default_handler(const std::string& target);

}  // namespace kv
