// Whole-file reads for the small files the installation edits or copies, the
// temporary folders it unpacks into, and the small file tests and descriptor owner its
// parts share; complete writes come from core/write_all.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/write_all.hpp"

namespace kv {

// Closes its descriptor when it goes, or at close() where a failed close must count
// (the last written data may only fail there).
struct OwnedFd {
    int fd = -1;
    OwnedFd() = default;
    explicit OwnedFd(int f) : fd(f) {}
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd();
    // Closes now; false when the close failed. The descriptor is gone either way.
    bool close();
};

// A regular file at `path`, following links.
bool is_regular_file_at(const std::filesystem::path& path);

// Anything at `path`, a dangling link included.
bool exists_no_follow(const std::filesystem::path& path);

// The file's bytes; "storage" when it cannot be opened or read (a folder included).
Result<std::string> read_whole_file(const std::filesystem::path& path);

// A new folder ".tmp" + six random letters or digits inside `parent`; "storage" when
// none can be made.
Result<std::filesystem::path> make_temp_folder(const std::filesystem::path& parent);

}  // namespace kv
