/*
 * Rewrites the options text line by line: lines the launcher controls are dropped or filtered, the
 * rest are copied in order, and the launcher's own values are appended at the end. Everything is
 * built in memory first, so a bad pack list returns before anything is written. The old text is
 * backed up before the new one replaces it.
 */
#include "install/options.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/atomic_file.hpp"
#include "core/json_record.hpp"
#include "core/regular_file.hpp"
#include "core/safe_path.hpp"
#include "core/utf8.hpp"
#include "install/file_io.hpp"

namespace kv {
namespace {

constexpr std::string_view kPacksPrefix = "resourcePacks:";
constexpr std::string_view kAetherPack = "file/vorthmere-aether.zip";

// The views point into `text`, which must outlive them unchanged. "a\r\n\nb" gives "a", "" and
// "b"; a final line feed adds no empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        if (end == std::string_view::npos) {
            lines.push_back(text);
            break;
        }
        auto line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        text.remove_prefix(end + 1);
    }
    return lines;
}

// `line` must start with kPacksPrefix, since that many characters are cut off unchecked. Bad JSON
// and a value that is no string list both give nullopt.
std::optional<std::vector<std::string>> read_packs(std::string_view line) {
    auto value = parse_json_strict(line.substr(kPacksPrefix.size()));
    if (!value) return std::nullopt;
    auto packs = read_string_list(*value, "resourcePacks");
    if (!packs) return std::nullopt;
    return std::move(*packs);
}

std::string packs_line(const std::vector<std::string>& packs) {
    return std::string(kPacksPrefix) + to_json_text(Json(packs));
}

std::string_view game_language(std::string_view lang) {
    if (lang == "az") return "az_az";
    if (lang == "ru") return "ru_ru";
    return "en_us";
}

}  // namespace

// Matches anywhere in the name, so "file/High_Contrast.zip" is dropped too.
bool keep_pack_without_high_contrast(std::string_view pack) {
    std::string lowered(pack);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered.find("high_contrast") == std::string::npos;
}

Result<void> prepare_options_txt(std::string_view client_id, const std::filesystem::path& game_folder,
                                 std::string_view lang, bool fullscreen) {
    auto options = safe_join(game_folder, "options.txt");
    if (!options) return fail(options.error());
    std::string text;
    struct stat info {};
    // With no file yet, `text` stays empty: the result holds just the appended lines and no backup
    // is made.
    if (::stat(options->c_str(), &info) == 0) {
        auto read = read_regular_file(*options, LinkRule::refuse);
        if (!read) return fail(read.error());
        if (!is_valid_utf8(*read)) return fail(Error::storage);
        text = std::move(*read);
    }

    bool aether = client_id == "aether";
    bool classic = client_id == "classic";
    // Used only for "aether", and only when the file has no pack line; a listed value replaces it,
    // even an empty one.
    std::vector<std::string> packs = {"vanilla"};
    std::vector<std::string> out;
    for (auto line : split_lines(text)) {
        if ((aether || classic) && line.starts_with(kPacksPrefix)) {
            auto listed = read_packs(line);
            if (!listed) return fail(Error::integrity);
            if (aether) {
                packs = std::move(*listed);
            } else {
                std::vector<std::string> kept;
                for (auto& pack : *listed) {
                    if (keep_pack_without_high_contrast(pack)) kept.push_back(std::move(pack));
                }
                // The filtered line keeps its place here, while the one for "aether" is written
                // after the loop.
                out.push_back(packs_line(kept));
            }
            continue;
        }
        if (classic && line.starts_with("highContrast:")) continue;
        // Dropped because the current value is appended below; keeping it would leave two.
        if (line.starts_with("fullscreen:")) continue;
        if (aether && (line.starts_with("guiScale:") || line.starts_with("lang:"))) continue;
        out.emplace_back(line);
    }
    if (aether) {
        // Added last and only if absent, so repeated starts do not pile up copies: ["vanilla"]
        // gains one entry once.
        if (std::find(packs.begin(), packs.end(), kAetherPack) == packs.end()) packs.emplace_back(kAetherPack);
        out.push_back(packs_line(packs));
        out.emplace_back("guiScale:2");
        out.push_back("lang:" + std::string(game_language(lang)));
    }
    out.push_back(fullscreen ? "fullscreen:true" : "fullscreen:false");

    auto backup = game_folder / "options.pre-kelvarion.txt";
    // An existing backup is never overwritten; otherwise the second start would replace the
    // player's text with the launcher's own output.
    if (!text.empty() && !exists_no_follow(backup)) {
        if (auto written = write_file_atomic(backup, text); !written) return written;
    }
    std::string joined;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (i > 0) joined.push_back('\n');
        joined += out[i];
    }
    return write_file_atomic(*options, joined);
}

}  // namespace kv
