// Unpacking a ZIP archive (a client's native libraries, a Java runtime) into a fresh
// folder, treating it as untrusted although its digest was checked: every name goes
// through safe_join, links are refused, sizes are capped and must be exact.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/error.hpp"

namespace kv {

// Sum of the declared sizes of all file entries of one archive.
inline constexpr std::uint64_t kZipBudget = 2'000'000'000;

// Unpacks every entry below `target` (which exists). "storage" when the archive cannot
// be opened or a file cannot be made, read or written; "integrity" for an archive that
// is not ZIP, an entry that cannot be opened, an unsafe name, a symbolic-link entry,
// the budget exceeded, or data longer or shorter than declared. Files of entries made
// on Unix keep their executable bits (never set-user-id, set-group-id or sticky).
// Files written before a failure stay; the caller removes the folder.
Result<void> extract_zip(const std::filesystem::path& archive, const std::filesystem::path& target);

}  // namespace kv
