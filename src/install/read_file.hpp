// Reading a whole file into memory, for the small files the installation edits or copies.
#pragma once

#include <filesystem>
#include <string>

#include "core/error.hpp"

namespace kv {

// The file's bytes; "storage" when it cannot be opened or read (a folder included).
Result<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace kv
