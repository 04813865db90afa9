/*
 * Resolves the per-user folders by falling from one source to the next: an absolute XDG variable,
 * then a path under the home directory, which comes from HOME or else the password database. The
 * two data folders end the process when no source works, while the config and downloads folders
 * return an error to the caller. Downloads builds on the config folder, where it looks for the
 * user-dirs file.
 */
#include "core/folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace kv {
namespace {

// A relative or empty value counts as unset, so it never resolves against the working directory.
std::optional<std::filesystem::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return std::filesystem::path(value);
}

std::optional<std::filesystem::path> home_dir() {
    if (auto home = absolute_env("HOME")) return home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it has no limit to report. The entry's strings lie in this buffer, so
    // the path is copied out before it goes.
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    if (found->pw_dir == nullptr || found->pw_dir[0] != '/') return std::nullopt;
    return std::filesystem::path(found->pw_dir);
}

std::optional<std::filesystem::path> data_home() {
    if (auto data = absolute_env("XDG_DATA_HOME")) return data;
    if (auto home = home_dir()) return *home / ".local" / "share";
    return std::nullopt;
}

[[noreturn]] void stop_without_data_dir() {
    std::fputs("user data directory\n", stderr);
    std::exit(101);
}

// One value of user-dirs.dirs: "$HOME/..." or an absolute path, in double quotes.
std::optional<std::filesystem::path> read_user_dir(const std::filesystem::path& file, std::string_view key,
                                                   const std::filesystem::path& home) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::string_view view(line);
        // Wanting `="` right after the key skips longer keys with the same start.
        if (!view.starts_with(key) || view.substr(key.size()).substr(0, 2) != "=\"") continue;
        view.remove_prefix(key.size() + 2);
        auto end = view.rfind('"');
        // The first matching line decides; a malformed one ends the search.
        if (end == std::string_view::npos) return std::nullopt;
        view = view.substr(0, end);
        if (view.starts_with("$HOME")) {
            view.remove_prefix(5);
            if (view.empty()) return home;
            if (view.front() != '/') return std::nullopt;
            // The slash is dropped because joining an absolute path would discard the home:
            // "$HOME/Games" becomes home plus "Games".
            return home / std::filesystem::path(view.substr(1));
        }
        if (view.starts_with("/")) return std::filesystem::path(view);
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::filesystem::path storage_dir() {
    auto data = data_home();
    if (!data) stop_without_data_dir();
    return *data / "Kelvarion";
}

std::filesystem::path game_data_dir() {
    auto data = data_home();
    if (!data) stop_without_data_dir();
    return *data / "vorthmere-launcher/data";
}

Result<std::filesystem::path> config_dir() {
    if (auto config = absolute_env("XDG_CONFIG_HOME")) return *config;
    if (auto home = home_dir()) return *home / ".config";
    return fail(Error::storage);
}

Result<std::filesystem::path> downloads_dir() {
    auto home = home_dir();
    if (!home) return fail(Error::storage);
    if (auto config = config_dir()) {
        if (auto dir = read_user_dir(*config / "user-dirs.dirs", "XDG_DOWNLOAD_DIR", *home)) return *dir;
    }
    return *home / "Downloads";
}

}  // namespace kv
