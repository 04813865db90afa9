// The player's preferences: the record, its strict reader, its checks and the file
// "settings.json" in the storage folder (an older copy in the data folder is only read).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/app.hpp"
#include "core/error.hpp"
#include "core/json_record.hpp"

namespace kv {

struct Settings {
    std::uint32_t ram = 4;
    std::uint32_t width = 1280;
    std::uint32_t height = 720;
    bool fullscreen = true;
    bool auto_start = false;  // "auto", also read as "autoStart"
    bool notify = true;
    std::string java;

    bool operator==(const Settings&) const = default;
};

Settings default_settings();

// "denied" for ram, width or height out of range, then "runtime" for a "java" value
// outside "", "8", "21", "25", "auto".
Result<void> validate_settings(const Settings& settings);

// The record from its JSON object or array form; no range checks.
Read<Settings> decode_settings(const Json& value);
// The record from the file's text: strict JSON, white space around it only.
Read<Settings> read_settings_text(std::string_view text);

// One line of JSON, no white space, keys in declared order.
std::string settings_to_json(const Settings& settings);

// Never fails: anything wrong gives the full defaults.
Settings load_settings();

// Validates, switches start-at-login, then writes the file atomically.
Result<void> save_settings(App& app, const Settings& settings);

}  // namespace kv
