// The game's options file: the first byte picks the client, the language and the
// fullscreen setting, the rest is the player's file (none when the input is one byte).
// A failure leaves the folder as it was; a success ends in the one fullscreen line,
// keeps the first text in the backup and gives the same file when run once more.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/json_record.hpp"
#include "core/utf8.hpp"
#include "install/options.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kClients[] = {"classic", "industrial", "aether"};
constexpr std::string_view kLanguages[] = {"en", "ru", "az", "de"};

void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    KV_FUZZ_CHECK(out.good());
}

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) return lines;
        start = end + 1;
    }
}

std::vector<std::string> packs_of(std::string_view line) {
    auto value = kv::parse_json_strict(line.substr(std::string_view("resourcePacks:").size()));
    KV_FUZZ_CHECK(value.has_value());
    auto packs = kv::read_string_list(*value, "resourcePacks");
    KV_FUZZ_CHECK(packs.has_value());
    return *packs;
}

void check_lines(std::string_view text, std::string_view client, std::string_view lang, bool fullscreen) {
    KV_FUZZ_CHECK(kv::is_valid_utf8(text));
    auto lines = lines_of(text);
    KV_FUZZ_CHECK(lines.back() == (fullscreen ? "fullscreen:true" : "fullscreen:false"));
    std::size_t pack_lines = 0;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        auto line = lines[i];
        KV_FUZZ_CHECK(!line.starts_with("fullscreen:"));
        if (client == "classic") {
            KV_FUZZ_CHECK(!line.starts_with("highContrast:"));
            if (line.starts_with("resourcePacks:")) {
                for (const auto& pack : packs_of(line)) KV_FUZZ_CHECK(kv::keep_pack_without_high_contrast(pack));
            }
        }
        if (client == "aether" && line.starts_with("resourcePacks:")) ++pack_lines;
    }
    if (client != "aether") return;
    KV_FUZZ_CHECK(pack_lines == 1 && lines.size() >= 4);
    auto packs = packs_of(lines[lines.size() - 4]);
    KV_FUZZ_CHECK(std::find(packs.begin(), packs.end(), "file/vorthmere-aether.zip") != packs.end());
    KV_FUZZ_CHECK(lines[lines.size() - 3] == "guiScale:2");
    std::string lang_line = lang == "ru" ? "lang:ru_ru" : lang == "az" ? "lang:az_az" : "lang:en_us";
    KV_FUZZ_CHECK(lines[lines.size() - 2] == lang_line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view client = kClients[data[0] % 3];
    std::string_view lang = kLanguages[(data[0] >> 2) % 4];
    bool fullscreen = (data[0] & 0x10) != 0;
    std::optional<std::string_view> before;
    if (size > 1) before = kv::fuzz::as_text(data + 1, size - 1);

    const fs::path game = kv::fuzz::scratch_folder() / "game";
    const fs::path options = game / "options.txt";
    const fs::path backup = game / "options.pre-kelvarion.txt";
    fs::remove_all(game);
    fs::create_directories(game);
    if (before) write_file(options, *before);

    auto prepared = kv::prepare_options_txt(client, game, lang, fullscreen);
    auto after = read_file(options);
    if (!prepared) {
        KV_FUZZ_CHECK(prepared.error() == kv::Error::integrity || prepared.error() == kv::Error::storage);
        KV_FUZZ_CHECK(before ? after == *before : !after);
        KV_FUZZ_CHECK(!read_file(backup));
        KV_FUZZ_CHECK(kv::fuzz::listing(game) == (before ? "options.txt\n" : ""));
        return 0;
    }
    KV_FUZZ_CHECK(after.has_value());
    check_lines(*after, client, lang, fullscreen);
    auto kept = read_file(backup);
    KV_FUZZ_CHECK(before && !before->empty() ? kept == *before : !kept);

    // Only a line that ends in a carriage return reads differently the second time,
    // when the line feed written after it takes that carriage return away.
    for (auto line : lines_of(*after)) {
        if (line.ends_with('\r')) return 0;
    }
    auto second = kv::prepare_options_txt(client, game, lang, fullscreen);
    KV_FUZZ_CHECK(second.has_value());
    KV_FUZZ_CHECK(read_file(options) == after);
    // The backup, once there, stays; the second run keeps the first one's file if none was.
    KV_FUZZ_CHECK(read_file(backup) == (kept ? kept : after));
    return 0;
}
