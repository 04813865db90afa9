// The "logs" view of any file: the kept lines are lines of the file in their order, the
// quick test before the regular expression drops none that it would keep, the view of
// the view is itself, and reading "events.log" gives the view of its bytes.
#include <re2/re2.h>

#include <cstdlib>
#include <fstream>
#include <ranges>
#include <vector>

#include "core/utf8.hpp"
#include "diagnostics/event_log.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;

// The filter alone, every line through the regular expression.
std::string reference_view(std::string_view contents) {
    static const RE2 filter(R"(\d+ (start|verify|installed|launch|exit|failed|cancel) (classic|industrial|aether)?)");
    if (!kv::is_valid_utf8(contents)) return {};
    std::vector<std::string_view> kept;
    for (auto piece : contents | std::views::split('\n')) {
        std::string_view line(piece.begin(), piece.end());
        // Only a line feed takes a carriage return with it.
        bool last = line.data() + line.size() == contents.data() + contents.size();
        if (!last && line.ends_with('\r')) line.remove_suffix(1);
        if (RE2::FullMatch(line, filter)) kept.push_back(line);
    }
    std::string out;
    for (auto line : kept) out += (out.empty() ? "" : "\n") + std::string(line);
    return out;
}

const fs::path& storage() {
    static const fs::path folder = [] {
        fs::path data_home = kv::fuzz::scratch_folder() / "data";
        ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
        fs::path storage = data_home / "Kelvarion";
        fs::create_directories(storage);
        return storage;
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view contents = kv::fuzz::as_text(data, size);
    std::string view = kv::filter_event_log(contents);
    KV_FUZZ_CHECK(view == reference_view(contents));
    KV_FUZZ_CHECK(kv::filter_event_log(view) == view);

    {
        std::ofstream out(storage() / "events.log", std::ios::binary | std::ios::trunc);
        out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
        KV_FUZZ_CHECK(out.good());
    }
    KV_FUZZ_CHECK(kv::read_event_log() == view);
    return 0;
}
