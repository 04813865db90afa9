#include "install/temp_folder.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <utility>
#include <vector>

#include "core/atomic_file.hpp"
#include "install/file_io.hpp"

namespace kv {
namespace {

int open_folder(const std::filesystem::path& path) {
    return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}


void remove_if_unused(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return;
    std::error_code ec;
    if (S_ISREG(info.st_mode)) {
        std::filesystem::remove(path, ec);
        return;
    }
    if (!S_ISDIR(info.st_mode)) return;
    OwnedFd folder(open_folder(path));
    if (folder.fd < 0 || ::flock(folder.fd, LOCK_EX | LOCK_NB) != 0) return;
    // Removed while locked, so nobody can take it up meanwhile.
    std::filesystem::remove_all(path, ec);
}

}  // namespace

Result<TempFolder> TempFolder::make(const std::filesystem::path& parent) {
    auto made = make_temp_folder(parent);
    if (!made) return fail(made.error());
    int fd = open_folder(*made);
    // The lock belongs to the open file, so a child that inherits the descriptor holds
    // it on after this process has closed its own or ended. Nobody else knows the new
    // name yet, so it never has to wait.
    if (fd < 0 || ::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        if (fd >= 0) ::close(fd);
        std::error_code ec;
        std::filesystem::remove_all(*made, ec);
        return fail(Error::storage);
    }
    return TempFolder(std::move(*made), fd);
}

TempFolder::TempFolder(TempFolder&& other) noexcept
    : path_(std::exchange(other.path_, {})), fd_(std::exchange(other.fd_, -1)) {}

TempFolder& TempFolder::operator=(TempFolder&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::exchange(other.path_, {});
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

TempFolder::~TempFolder() { remove(); }

void TempFolder::remove() noexcept {
    if (!path_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
        path_.clear();
    }
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

void remove_unused_temporaries(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return;
    // Names first: removing while listing would leave the listing undefined.
    std::vector<std::filesystem::path> found;
    for (const std::filesystem::directory_iterator end; it != end;) {
        if (is_temporary_name(it->path().filename().native())) found.push_back(it->path());
        it.increment(ec);
        if (ec) break;
    }
    for (const auto& path : found) remove_if_unused(path);
}

void remove_leftover_temporaries(const std::filesystem::path& storage) {
    remove_unused_temporaries(storage);
    remove_unused_temporaries(storage / "java");
}

}  // namespace kv
