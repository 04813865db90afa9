// Whether a file on disk is the one a file record describes, and the file digests
// behind that check. Not for fetching files.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <openssl/evp.h>

#include "core/error.hpp"
#include "install/manifest.hpp"

namespace kv {

// Lower-case hex SHA-256 of the file, read in 65,536-byte blocks; "storage" when it
// cannot be opened or read or is not a regular file.
Result<std::string> sha256_file(const std::filesystem::path& path);

// A regular file that is not itself a link, of the record's size, whose SHA-256 (or,
// without one, SHA-1) in lower-case hex equals the record's text. A record with
// neither digest never matches. Never fails.
bool file_matches_spec(const FileSpec& spec, const std::filesystem::path& path);

// Incremental digest over bytes as they pass, for checking a download while it is
// written. The digest is the record's: SHA-256 when it has one, else SHA-1.
class RunningDigest {
public:
    explicit RunningDigest(const FileSpec& spec);
    ~RunningDigest();
    RunningDigest(const RunningDigest&) = delete;
    RunningDigest& operator=(const RunningDigest&) = delete;

    // False when the record has no digest to compute.
    bool active() const { return context_ != nullptr; }
    void restart();
    void add(std::string_view bytes);
    // Feeds the first `length` bytes of a file; false when they cannot all be read.
    bool add_file_prefix(const std::filesystem::path& path, std::uint64_t length);
    // The lower-case hex text of everything added; the digest cannot take more bytes.
    std::string finish();

private:
    const EVP_MD* md_ = nullptr;
    EVP_MD_CTX* context_ = nullptr;
};

// "0123456789abcdef" pairs, high half first.
std::string to_hex(const unsigned char* bytes, std::size_t length);

}  // namespace kv
