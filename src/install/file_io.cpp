/*
 * Answers two questions about a path through stat and lstat, and creates temporary folders by
 * letting mkdir itself decide whether a randomly drawn name is free.
 */
#include "install/file_io.hpp"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace kv {

bool is_regular_file_at(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool exists_no_follow(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

Result<std::filesystem::path> make_temp_folder(const std::filesystem::path& parent) {
    static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int tries = 0; tries < 100; ++tries) {
        std::array<unsigned char, 6> bytes{};
        if (getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) continue;
        std::string name = ".tmp";
        for (auto b : bytes) name.push_back(kAlphabet[b % kAlphabet.size()]);
        auto folder = parent / name;
        if (::mkdir(folder.c_str(), 0755) == 0) return folder;
        // Only a name already taken is worth another draw; a missing parent or a refused
        // permission would fail the same way on the next try.
        if (errno != EEXIST) return fail(Error::storage);
    }
    return fail(Error::storage);
}

}  // namespace kv
