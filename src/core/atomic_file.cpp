#include "core/atomic_file.hpp"

#include "core/write_all.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <system_error>

namespace kv {
namespace {

constexpr std::string_view kNameAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kMaxNameAttempts = 65536;

std::string random_suffix() {
    std::array<unsigned char, 6> bytes{};
    std::size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    std::string out;
    for (auto b : bytes) out.push_back(kNameAlphabet[b % kNameAlphabet.size()]);
    return out;
}

void sync_folder(const std::filesystem::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

bool is_temporary_name(std::string_view name) {
    constexpr std::string_view kPrefix = ".tmp";
    if (name.size() != kPrefix.size() + 6 || !name.starts_with(kPrefix)) return false;
    return name.substr(kPrefix.size()).find_first_not_of(kNameAlphabet) == std::string_view::npos;
}

Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view contents,
                               const AtomicWriteOptions& options) {
    auto folder = target.parent_path();
    if (folder.empty() || !target.has_filename()) return fail(Error::storage);
    if (options.create_folders) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) return fail(Error::storage);
    }

    // A replaced file keeps its permission bits, so a private file stays private; the
    // set-id bits go, as any write by its owner would clear them.
    std::optional<mode_t> mode = options.mode;
    struct stat existing {};
    if (!mode && ::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) mode = existing.st_mode & 0777;

    std::filesystem::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < kMaxNameAttempts && fd < 0; ++attempt) {
        temp = folder / (".tmp" + random_suffix());
        fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST) return fail(Error::storage);
    }
    if (fd < 0) return fail(Error::storage);

    auto discard = [&] {
        ::close(fd);
        ::unlink(temp.c_str());
        return fail(Error::storage);
    };
    // Before the contents go in, so they are never readable under wider bits.
    if (mode && ::fchmod(fd, *mode) != 0) return discard();
    if (!write_all(fd, contents)) return discard();
    if (::fsync(fd) != 0) return discard();
    if (::rename(temp.c_str(), target.c_str()) != 0) return discard();
    ::close(fd);
    // The rename is only durable once the folder entry is on disk too.
    sync_folder(folder);
    return {};
}

}  // namespace kv
