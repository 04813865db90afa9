// Opening and reading the files the launcher finds in folders that others can write
// to (the game folders, the data and storage folders): a FIFO, a device or a folder
// put where a file belongs must neither block the caller nor read as an empty file.
// Not for the files the launcher creates itself (see atomic_file, write_all).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>

#include "core/error.hpp"

namespace kv {

// Closes its descriptor when it goes, or at close() where a failed close must count
// (the last written data may only fail there).
struct OwnedFd {
    int fd = -1;
    OwnedFd() = default;
    explicit OwnedFd(int f) : fd(f) {}
    OwnedFd(OwnedFd&& other) noexcept : fd(other.fd) { other.fd = -1; }
    OwnedFd& operator=(OwnedFd&& other) noexcept;
    ~OwnedFd();
    // Closes now; false when the close failed. The descriptor is gone either way.
    bool close();
};

// Whether the last component of a path may be a symbolic link.
enum class LinkRule : std::uint8_t { follow, refuse };

// `path` opened for reading without waiting for a writer or a device; "storage" when
// it cannot be opened or is anything but a regular file (a link, under refuse).
Result<OwnedFd> open_regular_file(const std::filesystem::path& path, LinkRule links = LinkRule::follow);

// The first `limit` bytes of the file (all of them by default), on the terms of
// open_regular_file; a read error is "storage" as well.
Result<std::string> read_regular_file(const std::filesystem::path& path, LinkRule links = LinkRule::follow,
                                      std::size_t limit = std::numeric_limits<std::size_t>::max());

}  // namespace kv
