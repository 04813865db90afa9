#include "install/file_check.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "install/file_io.hpp"

namespace kv {
namespace {

constexpr std::size_t kBlockSize = 65536;

ssize_t read_some(int fd, unsigned char* buffer, std::size_t size) {
    while (true) {
        ssize_t n = ::read(fd, buffer, size);
        if (n >= 0 || errno != EINTR) return n;
    }
}

// Feeds up to `limit` bytes of `fd` into `context`; the number fed, or -1 on a read error.
std::int64_t feed(EVP_MD_CTX* context, int fd, std::uint64_t limit) {
    std::vector<unsigned char> block(kBlockSize);
    std::uint64_t total = 0;
    while (total < limit) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, limit - total));
        ssize_t n = read_some(fd, block.data(), want);
        if (n < 0) return -1;
        if (n == 0) break;
        EVP_DigestUpdate(context, block.data(), static_cast<std::size_t>(n));
        total += static_cast<std::uint64_t>(n);
    }
    return static_cast<std::int64_t>(total);
}

using ContextPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// The digests fetched from the provider once: OpenSSL 3 looks a built-in one such as
// EVP_sha256() up again on every initialisation, which costs more than hashing a small
// file. Kept for the process's life.
const EVP_MD* sha256_md() {
    static const EVP_MD* md = [] {
        const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
        return fetched != nullptr ? fetched : EVP_sha256();
    }();
    return md;
}

const EVP_MD* sha1_md() {
    static const EVP_MD* md = [] {
        const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA1", nullptr);
        return fetched != nullptr ? fetched : EVP_sha1();
    }();
    return md;
}

std::string final_hex(EVP_MD_CTX* context) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    return to_hex(digest, length);
}

Result<std::string> digest_fd(int fd, const EVP_MD* md) {
    ContextPtr context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), md, nullptr) != 1) return fail(Error::storage);
    if (feed(context.get(), fd, UINT64_MAX) < 0) return fail(Error::storage);
    return final_hex(context.get());
}

}  // namespace

std::string to_hex(const unsigned char* bytes, std::size_t length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(length * 2, '\0');
    for (std::size_t i = 0; i < length; ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    return out;
}

Result<std::string> sha256_file(const std::filesystem::path& path) {
    auto file = open_regular_file(path);
    if (!file) return fail(file.error());
    return digest_fd(file->fd, sha256_md());
}

bool file_matches_spec(const FileSpec& spec, const std::filesystem::path& path) {
    // Size and digest come from the one descriptor, so the file measured is the file
    // hashed, and a FIFO or a link put in its place is refused without waiting.
    auto file = open_regular_file(path, LinkRule::refuse);
    if (!file) return false;
    struct stat info {};
    if (::fstat(file->fd, &info) != 0) return false;
    // The size first: a file of the wrong length costs no digest.
    if (static_cast<std::uint64_t>(info.st_size) != spec.size) return false;
    if (spec.sha256) {
        auto digest = digest_fd(file->fd, sha256_md());
        return digest && *digest == *spec.sha256;
    }
    if (spec.sha1) {
        auto digest = digest_fd(file->fd, sha1_md());
        return digest && *digest == *spec.sha1;
    }
    return false;
}

RunningDigest::RunningDigest(const FileSpec& spec) {
    if (spec.sha256) {
        md_ = sha256_md();
    } else if (spec.sha1) {
        md_ = sha1_md();
    } else {
        return;
    }
    context_ = EVP_MD_CTX_new();
    restart();
}

RunningDigest::~RunningDigest() { EVP_MD_CTX_free(context_); }

void RunningDigest::restart() {
    if (context_ != nullptr) EVP_DigestInit_ex(context_, md_, nullptr);
}

void RunningDigest::add(std::string_view bytes) {
    if (context_ != nullptr) EVP_DigestUpdate(context_, bytes.data(), bytes.size());
}

bool RunningDigest::add_file_prefix(const std::filesystem::path& path, std::uint64_t length) {
    if (context_ == nullptr || length == 0) return true;
    auto file = open_regular_file(path, LinkRule::refuse);
    if (!file) return false;
    return feed(context_, file->fd, length) == static_cast<std::int64_t>(length);
}

std::string RunningDigest::finish() { return context_ == nullptr ? std::string() : final_hex(context_); }

}  // namespace kv
