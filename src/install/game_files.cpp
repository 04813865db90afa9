/*
 * Brings a game folder in line with its manifest in a fixed order: game files, the IGW handling
 * for "industrial", the mods check, then the three plain folders. The set of placed targets links
 * these steps: copying fills it, the IGW step consults it to leave a shipped mod alone, and the
 * mods check receives it. The first failure ends the run and is handed to the caller.
 */
#include "install/game_files.hpp"

#include <system_error>

#include "core/atomic_file.hpp"
#include "core/regular_file.hpp"
#include "core/safe_path.hpp"
#include "core/utf8.hpp"
#include "install/file_check.hpp"
#include "install/file_io.hpp"
#include "install/mods.hpp"

namespace kv {
namespace {

constexpr std::string_view kGamePrefix = "game/";
constexpr std::string_view kIgwMod = "mods/IGW-Mod.jar";
constexpr std::string_view kIgwConfig = "config/IGWMod.cfg";
constexpr std::string_view kIgwMovedMod = "kelvarion-backup/IGW-Mod.jar.invalid";
constexpr std::string_view kIgwConfigBackup = "kelvarion-backup/IGWMod.cfg";
constexpr std::string_view kNotificationOn = "B:enable_missing_notification=true";
constexpr std::string_view kNotificationOff = "B:enable_missing_notification=false";
constexpr std::uint64_t kIgwInvalidSize = 167;
constexpr std::string_view kIgwDefaultConfig = "general {\n    B:enable_missing_notification=false\n}\n";

// Only the target loses the prefix: entry "game/config/a.cfg" is read from config/a.cfg under the
// client folder's own "game" and lands in config/a.cfg of the game folder.
Result<void> place_game_files(const Manifest& manifest, const std::filesystem::path& client_folder,
                              const std::filesystem::path& game_folder, PlacedFiles& placed) {
    for (const auto& entry : manifest.game_files) {
        if (!entry.starts_with(kGamePrefix)) return fail(Error::integrity);
        auto target = safe_join(game_folder, std::string_view(entry).substr(kGamePrefix.size()));
        if (!target) return fail(target.error());
        auto source = safe_join(client_folder, entry);
        if (!source) return fail(source.error());
        const FileSpec* spec = nullptr;
        for (const auto& file : manifest.files) {
            if (file.path == entry) {
                spec = &file;
                break;
            }
        }
        if (spec == nullptr) return fail(Error::integrity);
        if (!file_matches_spec(*spec, *target)) {
            auto contents = read_regular_file(*source, LinkRule::refuse);
            if (!contents) return fail(contents.error());
            if (auto written = write_file_atomic(*target, *contents); !written) return written;
            // The second check reads back what was just written, so a source that is itself
            // damaged in the client folder ends here instead of passing as a placed file.
            if (!file_matches_spec(*spec, *target)) return fail(Error::integrity);
        }
        // Files that already matched are recorded too, so the set covers every listed entry and
        // not just the copies made in this run.
        placed.insert(*target);
    }
    return {};
}

Result<void> move_invalid_igw_mod(const std::filesystem::path& game_folder, const std::filesystem::path& mod,
                                  const Deployment& deployment) {
    if (!is_regular_file_at(mod)) return {};
    std::error_code ec;
    auto size = std::filesystem::file_size(mod, ec);
    if (ec) return fail(Error::storage);
    // The size is a cheap filter: a file of any other length is left alone without being hashed.
    if (size != kIgwInvalidSize) return {};
    auto digest = sha256_file(mod);
    if (!digest) return fail(digest.error());
    if (*digest != deployment.igw_invalid_sha256) return {};
    auto moved = safe_join(game_folder, kIgwMovedMod);
    if (!moved) return fail(moved.error());
    // An earlier backup is kept, as rename would silently replace it. The mod then stays where it
    // is and the call still succeeds.
    if (exists_no_follow(*moved)) return {};
    std::filesystem::create_directories(moved->parent_path(), ec);
    if (ec) return fail(Error::storage);
    std::filesystem::rename(mod, *moved, ec);
    if (ec) return fail(Error::storage);
    return {};
}

Result<void> switch_off_igw_notification(const std::filesystem::path& game_folder,
                                         const std::filesystem::path& config) {
    if (!is_regular_file_at(config)) return write_file_atomic(config, kIgwDefaultConfig);
    auto text = read_regular_file(config, LinkRule::refuse);
    if (!text) return fail(text.error());
    if (!is_valid_utf8(*text)) return fail(Error::storage);
    // After a switch the text no longer holds the "true" form, so a later run stops here and
    // leaves the config and its modification time alone.
    if (text->find(kNotificationOn) == std::string::npos) return {};
    auto backup = safe_join(game_folder, kIgwConfigBackup);
    if (!backup) return fail(backup.error());
    // The backup is written before the config changes and only when none exists, so it keeps the
    // text from the first switch even if the setting is turned on again later.
    if (!exists_no_follow(*backup)) {
        if (auto written = write_file_atomic(*backup, *text); !written) return written;
    }
    return write_file_atomic(config, disable_igw_missing_notification(*text));
}

}  // namespace

std::string disable_igw_missing_notification(std::string_view config) {
    std::string out;
    // Each replacement grows the text by one byte ("true" to "false"), so the spare 8 cover eight
    // of them without another allocation.
    out.reserve(config.size() + 8);
    while (true) {
        auto at = config.find(kNotificationOn);
        if (at == std::string_view::npos) break;
        out.append(config.substr(0, at));
        out.append(kNotificationOff);
        // The search goes on behind the match in the input, never in the output, so each pass
        // shortens the rest and the loop ends.
        config.remove_prefix(at + kNotificationOn.size());
    }
    out.append(config);
    return out;
}

Result<void> prepare_game_files(const Manifest& manifest, const std::filesystem::path& client_folder,
                                const std::filesystem::path& game_folder, const Deployment& deployment) {
    PlacedFiles placed;
    if (auto done = place_game_files(manifest, client_folder, game_folder, placed); !done) return done;

    // The manifest may ship its own copy of the mod; then it is the manifest's to decide.
    if (manifest.server == "industrial" && !placed.contains(game_folder / kIgwMod)) {
        auto config = safe_join(game_folder, kIgwConfig);
        if (!config) return fail(config.error());
        auto mod = safe_join(game_folder, kIgwMod);
        if (!mod) return fail(mod.error());
        if (auto moved = move_invalid_igw_mod(game_folder, *mod, deployment); !moved) return moved;
        if (auto switched = switch_off_igw_notification(game_folder, *config); !switched) return switched;
    }

    // Has to follow the steps above: the set is complete by now, and a mod moved aside is no
    // longer in the folder.
    if (auto mods = verify_mods_dir(game_folder / "mods", placed); !mods) return mods;

    for (std::string_view name : {"logs", "shaderpacks", "resourcepacks"}) {
        auto folder = safe_join(game_folder, name);
        if (!folder) return fail(folder.error());
        std::error_code ec;
        std::filesystem::create_directories(*folder, ec);
        if (ec) return fail(Error::storage);
    }
    return {};
}

}  // namespace kv
