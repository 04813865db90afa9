// Lookup and decode of every entry of the page's table against `brotli -d` of the
// same streams (one process for all of them per round, output thrown away). Uses the
// test fixture's table when the program was built without a page.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "assets/assets.hpp"

namespace kv::assets {
const AssetTable& fixture_table();
}

namespace {

template <class F>
double seconds_per_round(int rounds, F&& f) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) f();
    std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / rounds;
}

}  // namespace

int main() {
    kv::assets::AssetProvider assets = kv::assets::page_assets();
    const char* which = "page";
    if (assets.iterate().empty()) {
        assets = kv::assets::AssetProvider(kv::assets::fixture_table());
        which = "test fixture (no page was embedded)";
    }
    auto entries = assets.iterate();
    auto root = std::filesystem::temp_directory_path() / ("kv-assets-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    std::string command = "brotli -d -c";
    std::size_t stored = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto file = root / (std::to_string(i) + ".br");
        std::ofstream(file, std::ios::binary).write(entries[i].second.data(),
                                                    static_cast<std::streamsize>(entries[i].second.size()));
        command += " '" + file.string() + "'";
        stored += entries[i].second.size();
    }
    command += " > /dev/null";

    std::size_t decoded = 0;
    double ours = seconds_per_round(200, [&] {
        decoded = 0;
        for (auto [path, stream] : entries) decoded += assets.get(path)->size();
    });
    double theirs = seconds_per_round(50, [&] { (void)std::system(command.c_str()); });

    std::printf("table: %s, %zu entries, %zu stored bytes, %zu decoded bytes\n", which, entries.size(), stored,
                decoded);
    std::printf("lookup + decode: %.3f ms per round of all entries\n", ours * 1e3);
    std::printf("brotli -d:       %.3f ms per round of all entries\n", theirs * 1e3);
    std::printf("ratio brotli/ours: %.2f (above 1 means ours is faster)\n", theirs / ours);
    std::filesystem::remove_all(root);
    return 0;
}
