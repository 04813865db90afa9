// The entry names of a ZIP archive exactly as its central directory records them.
// libzip never shows them so: it turns a NUL byte into a blank and reads a name
// without the UTF-8 flag as CP437, where control bytes are printable characters.
// Not for reading anything else of the archive; that stays libzip's.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace kv {

// For each entry, in libzip's order, whether its recorded name holds a NUL or another
// control byte (below 0x20, or 0x7F). `libzip_names` are libzip's raw names
// (ZIP_FL_ENC_RAW) of the archive open on `fd`; a directory counts only when it agrees
// with them: as many entries, each name equal up to the NUL bytes libzip made blanks,
// or equal to the entry's Unicode path field, which libzip takes instead. Every
// directory an end record near the end of the file points to is tried, so a second
// end record (an archive stored inside, a comment) cannot hide the one libzip read.
// "integrity" when none agrees or the file cannot be read.
Result<std::vector<bool>> recorded_names_with_control_bytes(int fd, std::span<const std::string> libzip_names);

}  // namespace kv
