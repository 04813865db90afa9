#include "update/package.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "core/atomic_file.hpp"
#include "update/minisign.hpp"

namespace kv::update {
namespace {

constexpr std::string_view kDeleted = " (deleted)";

}  // namespace

Result<VerifiedPackage> verify_package(std::string bytes, std::string_view signature, std::string_view pubkey) {
    auto key_file = decode_base64(pubkey);
    if (!key_file) return fail(Error::integrity);
    auto key = parse_minisign_key(*key_file);
    auto sig_file = decode_base64(signature);
    if (!key || !sig_file) return fail(Error::integrity);
    auto sig = parse_minisign_signature(*sig_file);
    if (!sig) return fail(Error::integrity);
    if (auto ok = verify_minisign(bytes, *sig, *key); !ok) return fail(ok.error());
    return VerifiedPackage(std::move(bytes));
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
