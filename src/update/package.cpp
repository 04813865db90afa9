#include "update/package.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>
#include <vector>

#include "core/atomic_file.hpp"
#include "core/write_all.hpp"
#include "update/minisign.hpp"

namespace kv::update {
namespace {

constexpr std::string_view kDeleted = " (deleted)";

Result<void> verify_signed(std::string_view bytes, std::string_view signature, std::string_view pubkey) {
    auto key_file = decode_base64(pubkey);
    if (!key_file) return fail(Error::integrity);
    auto key = parse_minisign_key(*key_file);
    auto sig_file = decode_base64(signature);
    if (!key || !sig_file) return fail(Error::integrity);
    auto sig = parse_minisign_signature(*sig_file);
    if (!sig) return fail(Error::integrity);
    return verify_minisign(bytes, *sig, *key);
}

}  // namespace

struct PackageMapping {
    PackageMapping(void* d, std::size_t s) : data(d), size(s) {}
    PackageMapping(const PackageMapping&) = delete;
    PackageMapping& operator=(const PackageMapping&) = delete;
    ~PackageMapping() {
        if (data != nullptr) ::munmap(data, size);
    }
    void* data;
    std::size_t size;
};

Result<PackageFile> PackageFile::create(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(Error::storage);
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Not every file system makes unnamed files; a named one removed at once is the same.
        std::string name = (folder / ".update-XXXXXX").string();
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) return fail(Error::storage);
        ::unlink(name.c_str());
    }
    return PackageFile(fd);
}

PackageFile::PackageFile(PackageFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

PackageFile& PackageFile::operator=(PackageFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

PackageFile::~PackageFile() {
    if (fd_ >= 0) ::close(fd_);
}

Result<void> PackageFile::append(std::string_view bytes) {
    if (!write_all(fd_, bytes)) return fail(Error::storage);
    return {};
}

std::string_view VerifiedPackage::bytes() const {
    if (!mapped_) return held_;
    return {static_cast<const char*>(mapped_->data), mapped_->size};
}

Result<VerifiedPackage> verify_package(std::string bytes, std::string_view signature, std::string_view pubkey) {
    if (auto ok = verify_signed(bytes, signature, pubkey); !ok) return fail(ok.error());
    return VerifiedPackage(std::move(bytes));
}

Result<VerifiedPackage> verify_package_file(PackageFile file, std::string_view signature, std::string_view pubkey) {
    struct stat st {};
    if (::fstat(file.fd_, &st) != 0) return fail(Error::storage);
    auto size = static_cast<std::size_t>(st.st_size);
    void* data = nullptr;
    if (size > 0) {
        data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.fd_, 0);
        if (data == MAP_FAILED) return fail(Error::storage);
        ::madvise(data, size, MADV_SEQUENTIAL);
    }
    // The mapping keeps the unnamed file alive once its descriptor is closed.
    auto mapped = std::make_shared<const PackageMapping>(data, size);
    std::string_view bytes(static_cast<const char*>(data), size);
    if (auto ok = verify_signed(bytes, signature, pubkey); !ok) return fail(ok.error());
    return VerifiedPackage(std::move(mapped));
}

Result<void> install_package(const VerifiedPackage& package, const std::filesystem::path& target) {
    mode_t mode = 0755;
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) return fail(Error::storage);
        // Never carry set-id bits over to downloaded bytes.
        mode = st.st_mode & 0777;
    }
    // A rename within one folder swaps the name over in one step: whoever runs the
    // program sees either the old file or the whole new one.
    return write_file_atomic(target, package.bytes(), {.create_folders = false, .mode = mode});
}

Result<std::filesystem::path> own_executable() {
    std::string buffer(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return fail(Error::runtime);
    buffer.resize(static_cast<std::size_t>(n));
    // After an update the old file is unlinked and the link reads "<path> (deleted)";
    // the path itself now holds the new program.
    if (buffer.ends_with(kDeleted)) buffer.resize(buffer.size() - kDeleted.size());
    return std::filesystem::path(buffer);
}

Result<void> restart_program() {
    auto exe = own_executable();
    if (!exe) return fail(exe.error());
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string cmdline{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::string> args;
    for (std::size_t start = 0; start < cmdline.size();) {
        auto end = cmdline.find('\0', start);
        if (end == std::string::npos) end = cmdline.size();
        args.push_back(cmdline.substr(start, end - start));
        start = end + 1;
    }
    if (args.empty()) args.push_back(exe->string());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(exe->c_str(), argv.data());
    return fail(Error::runtime);
}

}  // namespace kv::update
