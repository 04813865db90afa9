// Wall-clock seconds for log lines and presence reports.
#pragma once

#include <cstdint>

namespace kv {

// Whole seconds since the Unix epoch, 0 when the clock lies before it.
std::uint64_t unix_seconds();

}  // namespace kv
