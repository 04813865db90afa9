// The check that the game starts with no mod archive the manifest did not place.
// It only looks: nothing under "mods" is moved, changed or removed.
#pragma once

#include <filesystem>
#include <set>

#include "core/error.hpp"

namespace kv {

// Full target paths of the game files placed in the game folder; compared component by
// component, names exactly.
using PlacedFiles = std::set<std::filesystem::path>;

// Every ".jar" or ".zip" file (extension in any letter case) below `folder` must be in
// `placed`, and no link may occur in the tree: otherwise "mods". A missing folder
// passes; one that cannot be listed is "storage". Entries are taken in listing order
// and the first offending one decides.
Result<void> verify_mods_dir(const std::filesystem::path& folder, const PlacedFiles& placed);

}  // namespace kv
