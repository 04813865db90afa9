// Reports of launcher moments to the platform ("online", "install", "launch",
// "game_exit"): one authenticated POST to "launcher/event" per report, in a task of
// its own that nobody awaits. Failures are silent and nothing is retried.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/app.hpp"
#include "core/json_record.hpp"

namespace kv {

// The identifier in the data folder's "device-id": at most 96 bytes of UTF-8 which,
// trimmed of white space, hold only ASCII letters, digits and "-". Nothing when the
// file is missing, unreadable or invalid. The launcher never writes this file.
std::optional<std::string> read_device_id(const std::filesystem::path& data_dir);

// {"device_id", "event", "server_id", "version"}.
Json event_report_body(std::string_view device_id, std::string_view kind, std::string_view client);

// Starts the report and returns at once; `client` is a client id or empty.
void report_event(App& app, std::string_view kind, std::string_view client);

}  // namespace kv
