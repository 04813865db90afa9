/*
 * Truncates system time to whole seconds and clamps negatives, which the unsigned cast would turn
 * into huge values.
 */
#include "core/clock.hpp"

#include <chrono>

namespace kv {

std::uint64_t unix_seconds() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

}  // namespace kv
