#include "install/zip.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/regular_file.hpp"
#include "core/safe_path.hpp"
#include "install/file_io.hpp"
#include "install/zip_names.hpp"

namespace kv {
namespace {

constexpr std::size_t kCopyBlock = 256 << 10;

struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
    void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using ArchivePtr = std::unique_ptr<zip_t, ArchiveCloser>;
using EntryPtr = std::unique_ptr<zip_file_t, EntryCloser>;

// The reader's own checks of entry data (checksum, declared size, damaged compressed
// data) mean a broken archive, not a failing disk.
Error read_failure(zip_file_t* entry) {
    switch (zip_error_code_zip(zip_file_get_error(entry))) {
        case ZIP_ER_CRC:
        case ZIP_ER_INCONS:
        case ZIP_ER_EOF:
        case ZIP_ER_ZLIB:
        case ZIP_ER_COMPRESSED_DATA: return Error::integrity;
        default: return Error::storage;
    }
}

}  // namespace

Result<void> extract_zip(const std::filesystem::path& archive_path, const std::filesystem::path& target) {
    // The archive lies in the storage folder: a FIFO or a folder there must not hold us.
    auto opened = open_regular_file(archive_path);
    if (!opened) return fail(opened.error());
    OwnedFd file = std::move(*opened);
    // zip_fdopen closes the descriptor it is given once it has made its own copy; ours
    // stays for reading the recorded names.
    int handed = ::fcntl(file.fd, F_DUPFD_CLOEXEC, 0);
    if (handed < 0) return fail(Error::storage);
    int zip_error = 0;
    ArchivePtr archive(zip_fdopen(handed, 0, &zip_error));
    if (!archive) {
        ::close(handed);
        return fail(Error::integrity);
    }

    std::uint64_t budget = kZipBudget;
    std::filesystem::path made_folder;
    std::vector<char> block(kCopyBlock);
    zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    std::vector<std::string> raw_names;
    for (zip_int64_t index = 0; index < count; ++index) {
        const char* raw = zip_get_name(archive.get(), static_cast<zip_uint64_t>(index), ZIP_FL_ENC_RAW);
        if (raw == nullptr) return fail(Error::integrity);
        raw_names.emplace_back(raw);
    }
    // Reading at an offset leaves the position libzip's copy shares alone.
    auto unsafe_names = recorded_names_with_control_bytes(file.fd, raw_names);
    if (!unsafe_names) return fail(unsafe_names.error());

    for (zip_int64_t index = 0; index < count; ++index) {
        auto i = static_cast<zip_uint64_t>(index);
        EntryPtr entry(zip_fopen_index(archive.get(), i, 0));
        if (!entry) return fail(Error::integrity);
        // What libzip shows of such a name is no longer what the archive says.
        if ((*unsafe_names)[i]) return fail(Error::integrity);
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive.get(), i, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME) ||
            !(stat.valid & ZIP_STAT_SIZE)) {
            return fail(Error::integrity);
        }
        std::string_view name(stat.name);

        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(archive.get(), i, 0, &system, &attributes) != 0) {
            return fail(Error::integrity);
        }
        mode_t mode = 0;
        if (system == ZIP_OPSYS_UNIX && attributes != 0) {
            mode = static_cast<mode_t>(attributes >> 16);
            // A link could point anywhere, even when its own name is safe.
            if ((mode & 0xA000) == 0xA000) return fail(Error::integrity);
        }

        // safe_join alone keeps the name below the target: it refuses a root, a drive
        // prefix, "." and ".." segments and back slashes.
        std::string_view relative = name;
        while (relative.ends_with('/')) relative.remove_suffix(1);
        auto path = safe_join(target, relative);
        if (!path) return fail(path.error());
        if (name.ends_with('/')) continue;

        if (stat.size > budget) return fail(Error::integrity);
        budget -= stat.size;

        auto parent = path->parent_path();
        if (parent.empty()) return fail(Error::storage);
        // Entries of one folder usually follow each other; its chain is made once.
        if (parent != made_folder) {
            std::error_code ec;
            std::filesystem::create_directories(parent, ec);
            if (ec) return fail(Error::storage);
            made_folder = parent;
        }
        OwnedFd out{::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644)};
        if (out.fd < 0) return fail(Error::storage);
        // The programs of an unpacked runtime must stay runnable; nothing beyond the
        // executable bits is taken from the archive.
        if (::fchmod(out.fd, 0644 | (mode & 0111)) != 0) return fail(Error::storage);

        std::uint64_t copied = 0;
        std::uint64_t limit = stat.size + 1;
        while (copied < limit) {
            auto want = static_cast<zip_uint64_t>(std::min<std::uint64_t>(block.size(), limit - copied));
            zip_int64_t n = zip_fread(entry.get(), block.data(), want);
            if (n < 0) return fail(read_failure(entry.get()));
            if (n == 0) break;
            std::string_view bytes(block.data(), static_cast<std::size_t>(n));
            if (!write_all(out.fd, bytes)) return fail(Error::storage);
            copied += static_cast<std::uint64_t>(n);
        }
        if (copied != stat.size) return fail(Error::integrity);
        if (!out.close()) return fail(Error::storage);
    }
    return {};
}

}  // namespace kv
