// The launcher's only log: "events.log" in the storage folder, one line per event
// ("<unix seconds> <kind> <client id or nothing>"), rotated to "previous.log" past
// 512000 bytes; the filtered view behind "logs" and its export behind "export_log".
// Not for reporting events to the platform (see event_report).
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace kv {

inline constexpr std::uint64_t kEventLogRotateBytes = 512000;

// Never fails visibly; each line is written with one append so writers never interleave,
// and lands whole or not at all (a short write is taken back, and an entry after a line
// cut short starts a line of its own). Never waits on a FIFO in the log's place.
void log_event(std::string_view kind, std::string_view client);

// The well-formed lines of "events.log", oldest first, joined by line feeds.
std::string read_event_log();

// The same text filtered from `contents` (the file's bytes).
std::string filter_event_log(std::string_view contents);

// Writes the log view to "Kelvarion-diagnostics.txt" in the Downloads folder.
Result<void> export_diagnostics();

}  // namespace kv
