/*
 * Walks the mods folder depth first and stops at the first entry that is a link or an archive
 * absent from the placed set. Each subfolder goes through the same function, so its result passes
 * up unchanged. Names are judged by extension alone; no file is opened.
 */
#include "install/mods.hpp"

#include <sys/stat.h>

#include <string_view>
#include <system_error>

namespace kv {
namespace {

bool equals_ascii_folded(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

// The text after the last "."; a name without one, or whose only "." leads it, has none.
bool is_mod_archive(std::string_view name) {
    // Only the last extension counts: "a.jar.disabled" yields "disabled" and is no archive.
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    auto extension = name.substr(dot + 1);
    return equals_ascii_folded(extension, "jar") || equals_ascii_folded(extension, "zip");
}

}  // namespace

Result<void> verify_mods_dir(const std::filesystem::path& folder, const PlacedFiles& placed) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return {};
    if (::lstat(folder.c_str(), &info) != 0) return fail(Error::storage);
    if (S_ISLNK(info.st_mode)) return fail(Error::mods);

    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return fail(Error::storage);
    for (const std::filesystem::directory_iterator end; it != end;) {
        const auto& entry = *it;
        // Does not follow links, so a link to a folder is refused here rather than descended into.
        auto status = entry.symlink_status(ec);
        if (ec) return fail(Error::storage);
        if (std::filesystem::is_symlink(status)) return fail(Error::mods);
        if (std::filesystem::is_directory(status)) {
            // entry.path() starts with `folder` as the caller spelled it, so `placed` must use the
            // same spelling to match.
            if (auto inner = verify_mods_dir(entry.path(), placed); !inner) return inner;
        } else if (is_mod_archive(entry.path().filename().native()) && !placed.contains(entry.path())) {
            return fail(Error::mods);
        }
        // An error also turns the iterator into the end one; unchecked, a half-read listing would
        // pass as complete.
        it.increment(ec);
        if (ec) return fail(Error::storage);
    }
    return {};
}

}  // namespace kv
