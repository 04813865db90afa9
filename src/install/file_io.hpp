// Whole-file reads for the small files the installation edits or copies, and complete
// writes to a descriptor.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace kv {

// The file's bytes; "storage" when it cannot be opened or read (a folder included).
Result<std::string> read_whole_file(const std::filesystem::path& path);

// A new folder ".tmp" + six random letters or digits inside `parent`; "storage" when
// none can be made.
Result<std::filesystem::path> make_temp_folder(const std::filesystem::path& parent);

// Writes every byte of `data`, going on after short writes and interruptions.
bool write_all(int fd, std::string_view data);

}  // namespace kv
