// Which of the shell's built-in commands ("plugin:<component>|<command>") the page may
// call: a fixed grant of fourteen commands to the window "main", for local content
// only. The program's own commands (no "plugin:" prefix) are not checked here.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace kv::shell {

inline constexpr std::string_view kLocalScheme = "kelvarion";
inline constexpr std::string_view kLocalOrigin = "kelvarion://localhost";

inline constexpr std::array<std::string_view, 14> kGrantedCommands = {
    "plugin:autostart|disable",
    "plugin:autostart|enable",
    "plugin:autostart|is_enabled",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:process|restart",
    "plugin:updater|check",
    "plugin:updater|download",
    "plugin:updater|download_and_install",
    "plugin:updater|install",
    "plugin:window|close",
    "plugin:window|minimize",
    "plugin:window|start_dragging",
    "plugin:window|toggle_maximize",
};

inline constexpr std::string_view kGrantedWindow = "main";

// A document of the embedded page: the local scheme's origin followed by a path.
bool is_local_content(std::string_view url);

bool is_builtin_command(std::string_view command);

// True when a built-in `command` may run for a document at `url` in window `label`.
bool builtin_allowed(std::string_view command, std::string_view label, std::string_view url);

// "Command " + command + " not allowed by ACL"
std::string not_allowed_by_acl(std::string_view command);

}  // namespace kv::shell
