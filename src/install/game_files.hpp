// Bringing a client's game folder into the state its manifest asks for: the game files
// copied from the client folder where missing or changed, the known invalid IGW build
// of "industrial" moved aside and its notification switched off, the mods check, and
// the folders the page offers to open.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/deployment.hpp"
#include "core/error.hpp"
#include "install/manifest.hpp"

namespace kv {

// A game file that already matches its record is not touched, so an unchanged game
// folder keeps every byte and modification time. "integrity" for a game file outside
// "game/", without a record, still wrong after the copy, or an unsafe path; "storage"
// for file-system failures; "mods" from the mods check. Files placed before a failure
// stay placed. Uses the deployment's digest of the known invalid IGW build.
Result<void> prepare_game_files(const Manifest& manifest, const std::filesystem::path& client_folder,
                                const std::filesystem::path& game_folder, const Deployment& deployment);

// Every "B:enable_missing_notification=true", scanned from the start without overlaps,
// becomes "...=false"; every other byte stays.
std::string disable_igw_missing_notification(std::string_view config);

}  // namespace kv
