// The player id the game receives instead of an account: the name-based (version 3)
// UUID of "OfflinePlayer:" and the username, with no namespace prefix.
#pragma once

#include <string>
#include <string_view>

namespace kv {

// 36 characters in the 8-4-4-4-12 form, lower-case hex; "abc" gives
// 3d5cec06-bd15-31fa-982f-5dac8c06f1c7.
std::string offline_uuid(std::string_view username);

}  // namespace kv
