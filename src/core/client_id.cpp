/*
 * Scans the fixed list for the id; an empty id is denied too.
 */
#include "core/client_id.hpp"

#include <algorithm>

namespace kv {

Result<void> check_client_id(std::string_view id) {
    if (std::ranges::find(kClientIds, id) != kClientIds.end()) return {};
    return fail(Error::denied);
}

}  // namespace kv
