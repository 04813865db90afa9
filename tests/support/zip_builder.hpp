// Builds ZIP archives for tests with libzip, odd and malicious ones included: Unix
// modes (links among them), foreign host systems, encrypted entries, and central
// directory sizes patched to lie about the data; and, byte by byte, archives with
// names libzip would never write.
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

// A stored entry whose name is written as raw bytes: NUL and control bytes included,
// the UTF-8 flag only when asked, and optionally a Unicode path field (0x7075) that
// names the entry otherwise.
struct RawZipEntry {
    std::string name = {};
    std::string data = {};
    bool utf8_flag = false;
    std::optional<std::string> unicode_path = {};
};

// Writes the archive without libzip: local headers with the data, the central
// directory, the end record; with `zip64`, a ZIP64 end record and its locator before
// it, whose counts and offsets the classic record then leaves to them.
void write_raw_zip(const std::filesystem::path& archive, const std::vector<RawZipEntry>& entries, bool zip64 = false);

// Sets the uncompressed size that the central directory declares for entry `index`.
void patch_declared_size(const std::filesystem::path& archive, std::size_t index, std::uint32_t size);

}  // namespace kv::test
