#include "install/zip_names.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

namespace kv {
namespace {

constexpr std::uint64_t kEndRecord = 22;
constexpr std::uint64_t kEnd64Locator = 20;
constexpr std::uint64_t kEnd64Record = 56;
constexpr std::uint64_t kMaxComment = 65535;
constexpr std::uint64_t kEntryHeader = 46;
constexpr std::uint64_t kUnicodePathField = 0x7075;

std::uint64_t little_endian(std::string_view bytes, std::size_t at, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = width; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

bool starts_with_magic(std::string_view bytes, std::size_t at, std::string_view magic) {
    return bytes.size() >= at + magic.size() && bytes.substr(at, magic.size()) == magic;
}

// Exactly `size` bytes at `offset`; false at the end of the file or on a read error.
bool read_at(int fd, std::uint64_t offset, std::uint64_t size, std::string& out) {
    out.resize(size);
    std::size_t got = 0;
    while (got < size) {
        ssize_t n = ::pread(fd, out.data() + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

struct Directory {
    std::uint64_t offset = 0;
    std::uint64_t entries = 0;
    auto operator<=>(const Directory&) const = default;
};

// What every end record in the file's last 64 KiB (the comment's longest reach) says,
// the ZIP64 record it leads to included, the last one first.
std::vector<Directory> candidate_directories(int fd, std::uint64_t file_size) {
    std::uint64_t window = std::min(file_size, kMaxComment + kEndRecord + kEnd64Locator);
    std::string tail;
    if (window < kEndRecord || !read_at(fd, file_size - window, window, tail)) return {};
    constexpr std::string_view kEndMagic("PK\x05\x06", 4);
    constexpr std::string_view kLocatorMagic("PK\x06\x07", 4);
    constexpr std::string_view kEnd64Magic("PK\x06\x06", 4);
    std::vector<Directory> out;
    for (std::size_t at = tail.size() - kEndRecord + 1; at-- > 0;) {
        if (!starts_with_magic(tail, at, kEndMagic)) continue;
        out.push_back({little_endian(tail, at + 16, 4), little_endian(tail, at + 10, 2)});
        if (at < kEnd64Locator || !starts_with_magic(tail, at - kEnd64Locator, kLocatorMagic)) continue;
        std::uint64_t record_at = little_endian(tail, at - kEnd64Locator + 8, 8);
        std::string record;
        if (record_at <= file_size && file_size - record_at >= kEnd64Record &&
            read_at(fd, record_at, kEnd64Record, record) && starts_with_magic(record, 0, kEnd64Magic)) {
            out.push_back({little_endian(record, 48, 8), little_endian(record, 32, 8)});
        }
    }
    return out;
}

// The text of a version-1 Unicode path field among an entry's extra fields.
std::optional<std::string_view> unicode_path(std::string_view extra) {
    while (extra.size() >= 4) {
        std::uint64_t id = little_endian(extra, 0, 2);
        std::uint64_t size = little_endian(extra, 2, 2);
        if (size > extra.size() - 4) break;
        std::string_view data = extra.substr(4, size);
        if (id == kUnicodePathField && data.size() >= 5 && data[0] == 1) return data.substr(5);
        extra.remove_prefix(4 + size);
    }
    return std::nullopt;
}

bool is_control_byte(char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

// Reads a directory front to back in large blocks: one read per entry would cost a
// system call for each of a runtime's thousands of names.
class BlockReader {
public:
    BlockReader(int fd, std::uint64_t file_size) : fd_(fd), file_size_(file_size) {}

    // `size` bytes at `at`, valid until the next call; nothing past the end of the file.
    std::optional<std::string_view> view(std::uint64_t at, std::uint64_t size) {
        if (at > file_size_ || file_size_ - at < size) return std::nullopt;
        if (at < block_at_ || at + size > block_at_ + block_.size()) {
            std::uint64_t want = std::min(std::max(size, kBlock), file_size_ - at);
            if (!read_at(fd_, at, want, block_)) return std::nullopt;
            block_at_ = at;
        }
        return std::string_view(block_).substr(at - block_at_, size);
    }

private:
    static constexpr std::uint64_t kBlock = 256 << 10;
    int fd_;
    std::uint64_t file_size_;
    std::uint64_t block_at_ = 0;
    std::string block_;
};

// The directory at `directory` read against libzip's names: each entry's flag, or
// nothing when it does not agree with them.
std::optional<std::vector<bool>> read_directory(int fd, std::uint64_t file_size, Directory directory,
                                                std::span<const std::string> names) {
    if (directory.entries != names.size()) return std::nullopt;
    constexpr std::string_view kEntryMagic("PK\x01\x02", 4);
    BlockReader reader(fd, file_size);
    std::vector<bool> flags;
    flags.reserve(names.size());
    std::uint64_t at = directory.offset;
    std::string shown;
    for (const std::string& name : names) {
        auto header = reader.view(at, kEntryHeader);
        if (!header || !starts_with_magic(*header, 0, kEntryMagic)) return std::nullopt;
        std::uint64_t name_size = little_endian(*header, 28, 2);
        std::uint64_t extra_size = little_endian(*header, 30, 2);
        std::uint64_t comment_size = little_endian(*header, 32, 2);
        auto variable = reader.view(at + kEntryHeader, name_size + extra_size);
        if (!variable) return std::nullopt;
        std::string_view recorded = variable->substr(0, name_size);
        shown.assign(recorded);
        std::ranges::replace(shown, '\0', ' ');
        if (shown != name) {
            auto unicode = unicode_path(variable->substr(name_size));
            if (!unicode || *unicode != name) return std::nullopt;
        }
        flags.push_back(std::ranges::any_of(recorded, is_control_byte));
        at += kEntryHeader + name_size + extra_size + comment_size;
    }
    return flags;
}

}  // namespace

Result<std::vector<bool>> recorded_names_with_control_bytes(int fd, std::span<const std::string> libzip_names) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size < 0) return fail(Error::integrity);
    const auto file_size = static_cast<std::uint64_t>(info.st_size);
    std::optional<std::vector<bool>> flags;
    std::set<Directory> tried;
    for (Directory directory : candidate_directories(fd, file_size)) {
        if (!tried.insert(directory).second) continue;
        auto read = read_directory(fd, file_size, directory, libzip_names);
        if (!read) continue;
        // Should two directories agree, libzip read one of them: a name counts as bad
        // when either records a control byte in it.
        if (!flags) {
            flags = std::move(*read);
        } else {
            for (std::size_t i = 0; i < flags->size(); ++i) (*flags)[i] = (*flags)[i] || (*read)[i];
        }
    }
    if (!flags) return fail(Error::integrity);
    return std::move(*flags);
}

}  // namespace kv
