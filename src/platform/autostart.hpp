// Start at login through an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/kelvarion.desktop, whose Exec line runs this program's
// absolute path with "--autostart".
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/app.hpp"

namespace kv {

class XdgAutostart : public StartAtLogin {
public:
    // `program`: the absolute path to register; empty means this process's executable.
    explicit XdgAutostart(std::filesystem::path program = {});

    Result<void> enable() override;
    Result<void> disable() override;
    Result<bool> is_enabled() override;

    static Result<std::filesystem::path> entry_path();

private:
    std::filesystem::path program_;
};

// The Exec value for `program` with the argument "--autostart", quoted and escaped
// by the desktop-entry rules; nothing when the path cannot stand in one (a line break).
std::optional<std::string> autostart_exec_line(const std::filesystem::path& program);

}  // namespace kv
