// Whole-file reads for the small files the installation edits or copies, and the
// temporary folders it unpacks into; complete writes come from core/write_all.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/write_all.hpp"

namespace kv {

// The file's bytes; "storage" when it cannot be opened or read (a folder included).
Result<std::string> read_whole_file(const std::filesystem::path& path);

// A new folder ".tmp" + six random letters or digits inside `parent`; "storage" when
// none can be made.
Result<std::filesystem::path> make_temp_folder(const std::filesystem::path& parent);

}  // namespace kv
