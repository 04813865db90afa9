#include "shell/permissions.hpp"

#include <algorithm>

namespace kv::shell {

bool is_local_content(std::string_view url) {
    // The origin must end where the path starts: "kelvarion://localhost.evil/" or
    // "kelvarion://localhost:1/" are other origins.
    return url.starts_with(kLocalOrigin) && url.size() > kLocalOrigin.size() && url[kLocalOrigin.size()] == '/';
}

bool is_builtin_command(std::string_view command) { return command.starts_with("plugin:"); }

bool builtin_allowed(std::string_view command, std::string_view label, std::string_view url) {
    bool granted = std::binary_search(kGrantedCommands.begin(), kGrantedCommands.end(), command);
    return granted && label == kGrantedWindow && is_local_content(url);
}

std::string not_allowed_by_acl(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

}  // namespace kv::shell
