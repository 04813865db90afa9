// A new program file: received into a file of its own, checked against the update
// key, then put in place of the running program in one rename, and the program
// started again from it.
// Not for: asking the platform or the HTTP exchange (update/update.hpp).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace kv::update {

class VerifiedPackage;

// A package as it arrives: an unnamed file in a folder of ours, so nothing is left
// behind however the download ends, and memory holds none of it.
class PackageFile {
public:
    // "storage" when the folder cannot be made or cannot take a file.
    static Result<PackageFile> create(const std::filesystem::path& folder);
    PackageFile(PackageFile&& other) noexcept;
    PackageFile& operator=(PackageFile&& other) noexcept;
    ~PackageFile();

    // "storage" when the bytes cannot all be written.
    Result<void> append(std::string_view bytes);

private:
    friend Result<VerifiedPackage> verify_package_file(PackageFile file, std::string_view signature,
                                                       std::string_view pubkey);
    explicit PackageFile(int fd) : fd_(fd) {}
    int fd_ = -1;
};

struct PackageMapping;

// Bytes whose minisign signature verified; only the two verify functions make one,
// so nothing unchecked can reach `install_package`.
class VerifiedPackage {
public:
    std::string_view bytes() const;

private:
    friend Result<VerifiedPackage> verify_package(std::string bytes, std::string_view signature,
                                                  std::string_view pubkey);
    friend Result<VerifiedPackage> verify_package_file(PackageFile file, std::string_view signature,
                                                       std::string_view pubkey);
    explicit VerifiedPackage(std::string bytes) : held_(std::move(bytes)) {}
    explicit VerifiedPackage(std::shared_ptr<const PackageMapping> mapped) : mapped_(std::move(mapped)) {}
    std::string held_;
    // The received file, mapped read-only: its pages stay the file system's.
    std::shared_ptr<const PackageMapping> mapped_;
};

// `signature`: base64 of a minisign signature file; `pubkey`: base64 of a minisign
// public-key file (the deployment's "update_pubkey"). "integrity" unless both the
// file's and the comment's signature verify under that key.
Result<VerifiedPackage> verify_package(std::string bytes, std::string_view signature, std::string_view pubkey);
// The same check over what `file` received, read where it lies ("storage" when it
// cannot be read).
Result<VerifiedPackage> verify_package_file(PackageFile file, std::string_view signature, std::string_view pubkey);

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
