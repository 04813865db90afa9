// Whole-file reads for the small files the installation edits or copies, the
// temporary folders it unpacks into, and the small file tests its parts share; the
// descriptor owner and the safe open come from core/regular_file, complete writes
// from core/write_all.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/regular_file.hpp"
#include "core/write_all.hpp"

namespace kv {

// A regular file at `path`, following links.
bool is_regular_file_at(const std::filesystem::path& path);

// Anything at `path`, a dangling link included.
bool exists_no_follow(const std::filesystem::path& path);

// A new folder ".tmp" + six random letters or digits inside `parent`; "storage" when
// none can be made.
Result<std::filesystem::path> make_temp_folder(const std::filesystem::path& parent);

}  // namespace kv
