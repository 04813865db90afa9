// Lookup and decode of every entry of the page's table against `brotli -d` of the
// same streams (one process for all of them per round), and against brotli's decoding
// alone (`brotli -t`, many rounds in one process, its start-up taken off). Uses the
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
    std::string files;
    std::size_t stored = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto file = root / (std::to_string(i) + ".br");
        std::ofstream(file, std::ios::binary).write(entries[i].second.data(),
                                                    static_cast<std::streamsize>(entries[i].second.size()));
        files += " '" + file.string() + "'";
        stored += entries[i].second.size();
    }
    // brotli -d writes each stream's file beside it (N.br -> N); one process per round.
    std::string command = "brotli -d -f -k" + files;
    // brotli -t decodes without writing; kRepeat rounds in one process let its
    // start-up (timed alone on an empty stream) be taken off.
    constexpr int kRepeat = 20;
    std::string repeated = "brotli -t";
    for (int i = 0; i < kRepeat; ++i) repeated += files;
    auto empty = root / "empty.br";
    std::ofstream(empty, std::ios::binary).put('\x06');
    std::string baseline = "brotli -t '" + empty.string() + "'";

    std::size_t decoded = 0;
    double ours = seconds_per_round(200, [&] {
        decoded = 0;
        for (auto [path, stream] : entries) decoded += assets.get(path)->size();
    });
    double theirs = seconds_per_round(50, [&] {
        if (std::system(command.c_str()) != 0) std::printf("brotli -d failed\n");
    });
    double start_only = seconds_per_round(50, [&] { (void)std::system(baseline.c_str()); });
    double amortized = (seconds_per_round(10, [&] {
        if (std::system(repeated.c_str()) != 0) std::printf("brotli -t failed\n");
    }) - start_only) / kRepeat;

    std::printf("table: %s, %zu entries, %zu stored bytes, %zu decoded bytes\n", which, entries.size(), stored,
                decoded);
    std::printf("lookup + decode: %.3f ms per round of all entries\n", ours * 1e3);
    std::printf("brotli -d:       %.3f ms per round of all entries\n", theirs * 1e3);
    std::printf("ratio brotli -d/ours: %.2f (above 1 means ours is faster)\n", theirs / ours);
    std::printf("brotli -t of an empty stream (start-up): %.3f ms\n", start_only * 1e3);
    std::printf("brotli -t, %d rounds in one process, start-up taken off: %.3f ms per round\n", kRepeat,
                amortized * 1e3);
    std::printf("ratio brotli -t/ours without its start-up: %.2f\n", amortized / ours);
    std::filesystem::remove_all(root);
    return 0;
}
