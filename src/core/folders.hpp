// The per-user folders the launcher keeps its files in, resolved on every call from
// the XDG environment (nothing is cached, nothing is created here).
//   storage folder: $XDG_DATA_HOME/Kelvarion  (lock file, settings, event log, runtimes)
//   data folder:    $XDG_DATA_HOME/vorthmere-launcher/data  (clients, game folders, device id)
// $XDG_DATA_HOME defaults to ~/.local/share. Without any home the program cannot work:
// both functions then stop the process with "user data directory".
#pragma once

#include <filesystem>

#include "core/error.hpp"

namespace kv {

std::filesystem::path storage_dir();
std::filesystem::path game_data_dir();

// The XDG user directory DOWNLOAD, else ~/Downloads; "storage" when there is no home.
Result<std::filesystem::path> downloads_dir();

// $XDG_CONFIG_HOME (default ~/.config), or "storage" when there is no home.
Result<std::filesystem::path> config_dir();

}  // namespace kv
