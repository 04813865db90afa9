// Joining an outside relative name (manifest paths, ZIP entries, page arguments) onto
// a local folder so that the result stays below it. Not for names the program makes
// itself from constants.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.hpp"

namespace kv {

// Appends the "/"-separated segments of `relative` to `base`. Refuses ("integrity")
// empty segments, segments ending in "." or a blank, ':', '\', NUL, control
// characters, Windows device names (refused on every system, so a manifest stays
// portable), invalid UTF-8, and any prefix below base that is already a symbolic
// link. Reads the file system for the link test; writes nothing.
Result<std::filesystem::path> safe_join(const std::filesystem::path& base, std::string_view relative);

}  // namespace kv
