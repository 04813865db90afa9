// Replacing a state file as a whole or not at all.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/error.hpp"

namespace kv {

struct AtomicWriteOptions {
    bool create_folders = true;  // else a missing folder is "storage"
    // Exactly these permission bits, whatever the umask; without, the permission bits
    // of the regular file replaced, or for a new file 0644 less the umask.
    std::optional<mode_t> mode;
};

// Whether `name` has the form of the temporary entries that write_file_atomic and the
// installation's unpack folders are given: ".tmp" and six ASCII letters or digits.
bool is_temporary_name(std::string_view name);

// Creates the target's folder chain, writes `contents` to a new ".tmp" + six random
// characters file beside the target, fsyncs it, renames it over the target and
// fsyncs the folder. Any failure is "storage"; the target is then as it was and the
// temporary file is gone.
Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view contents,
                               const AtomicWriteOptions& options = {});

}  // namespace kv
