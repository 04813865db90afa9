// A new program file: checked against the update key, then put in place of the
// running program in one rename, and the program started again from it.
// Not for: asking the platform or downloading (update/update.hpp).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace kv::update {

// Bytes whose minisign signature verified; only `verify_package` makes one, so
// nothing unchecked can reach `install_package`.
class VerifiedPackage {
public:
    const std::string& bytes() const { return bytes_; }

private:
    friend Result<VerifiedPackage> verify_package(std::string bytes, std::string_view signature,
                                                  std::string_view pubkey);
    explicit VerifiedPackage(std::string bytes) : bytes_(std::move(bytes)) {}
    std::string bytes_;
};

// `signature`: base64 of a minisign signature file; `pubkey`: base64 of a minisign
// public-key file (the deployment's "update_pubkey"). "integrity" unless both the
// file's and the comment's signature verify under that key.
Result<VerifiedPackage> verify_package(std::string bytes, std::string_view signature, std::string_view pubkey);

// Writes the package to a new file beside `target` with the target's permission
// bits (0755 when it has none yet), syncs it and renames it over the target.
// "storage" on any failure; the target is then untouched and the new file gone.
Result<void> install_package(const VerifiedPackage& package, const std::filesystem::path& target);

// The running program's file (what /proc/self/exe names, also after a replacement).
Result<std::filesystem::path> own_executable();

// Replaces this process's image with the program file, with the same arguments.
// Descriptors not marked close-on-exec (and so the instance lock, unless it is)
// would survive; returns only when the exec failed ("runtime").
Result<void> restart_program();

}  // namespace kv::update
