// The three game clients and the check that refuses every other id.
#pragma once

#include <array>
#include <string_view>

#include "core/error.hpp"

namespace kv {

inline constexpr std::array<std::string_view, 3> kClientIds = {"classic", "industrial", "aether"};

// Exact, case-sensitive comparison; anything else is "denied".
Result<void> check_client_id(std::string_view id);

}  // namespace kv
