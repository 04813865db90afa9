// Process-wide state shared between the commands and their tasks. The program makes
// one at start and hands it out through the App; tests make their own.
#pragma once

#include <atomic>
#include <cstdint>

namespace kv {

enum class DownloadControl : std::uint8_t { running = 0, paused = 1, cancelled = 2 };

struct LauncherState {
    // 0 running, 1 paused, 2 cancelled; plain loads and stores, no read-modify-write.
    std::atomic<std::uint8_t> download_control{0};
    // Claimed with one exchange by the game command, cleared when its launch returns.
    std::atomic<std::uint8_t> launch_in_progress{0};
    // Set once the game process runs, cleared by its watcher.
    std::atomic<std::uint8_t> game_running{0};
    // Unix seconds of the last "online" presence report.
    std::atomic<std::uint64_t> last_online_secs{0};
};

}  // namespace kv
