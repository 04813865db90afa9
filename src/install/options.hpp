// The game's "options.txt": before each start the window follows the fullscreen
// setting and, per client, the resource packs, interface scale and language fit it.
// Every other line of the player's file stays in its place.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.hpp"

namespace kv {

// Rewrites game_folder/options.txt with LF line ends and no final line feed. The first
// time it finds a non-empty file it keeps that text in "options.pre-kelvarion.txt".
// "integrity" for a "resourcePacks:" value of "aether" or "classic" that is not a JSON
// array of strings, or an unsafe options path; "storage" for a file that cannot be
// read, is not UTF-8, or cannot be written. A failure leaves the files as they were.
Result<void> prepare_options_txt(std::string_view client_id, const std::filesystem::path& game_folder,
                                 std::string_view lang, bool fullscreen);

// The "classic" filter: drops a pack whose name, ASCII letters lowered, holds "high_contrast".
bool keep_pack_without_high_contrast(std::string_view pack);

}  // namespace kv
