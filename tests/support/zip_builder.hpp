// Builds ZIP archives for tests with libzip, odd and malicious ones included: Unix
// modes (links among them), foreign host systems, encrypted entries, and central
// directory sizes patched to lie about the data.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kv::test {

struct ZipEntry {
    std::string name = {};        // a trailing "/" makes a folder entry
    std::string data = {};
    std::optional<std::uint32_t> unix_mode = {};  // full st_mode; sets the Unix host system
    std::optional<std::uint32_t> dos_attributes = {};  // external attributes of a DOS host
    bool deflate = false;
    bool encrypt = false;          // AES-256 with the password "secret"
};

// Writes the archive; throws std::runtime_error when libzip refuses.
void write_zip(const std::filesystem::path& archive, const std::vector<ZipEntry>& entries);

// Sets the uncompressed size that the central directory declares for entry `index`.
void patch_declared_size(const std::filesystem::path& archive, std::size_t index, std::uint32_t size);

}  // namespace kv::test
