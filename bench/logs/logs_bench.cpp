// Time per "logs" view of a full-size log (512000 bytes, 10,000 lines, one of them
// 400 KB long) against `grep -E` with the same pattern over the same file.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/folders.hpp"
#include "diagnostics/event_log.hpp"

namespace {

// Builds a synthetic event log in a temporary data directory, then times two readers of it:
// kv::read_event_log() in this process and a grep command started through the shell. main sets
// XDG_DATA_HOME before it first asks for the storage directory, and writes the file before either
// timing starts. One helper times both readers, so the two means are formed alike.
std::string make_log() {
    std::string text;
    constexpr std::string_view kKinds[] = {"start", "verify", "installed", "launch", "exit", "failed"};
    for (int i = 0; i < 9999; ++i) {
        text += std::to_string(i % 10);
        text += ' ';
        text += kKinds[i % 6];
        // Lines whose kind is "start" end in a space with no last word, as in "0 start "; the
        // pattern's optional group accepts them too.
        text += i % 6 == 0 ? " \n" : " aether\n";
    }
    // The short lines take 149,984 bytes, so this gives 362,015, and with the newline the file is
    // exactly 512,000 bytes. A line of digits alone has no space, so the pattern rejects it.
    std::size_t long_line = 512000 - text.size() - 1;
    text += std::string(long_line, '9');
    text += '\n';
    return text;
}

template <class F>
double seconds_per_call(int calls, F&& f) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) f();
    std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / calls;
}

}  // namespace

int main() {
    auto root = std::filesystem::temp_directory_path() / ("kv-logs-bench-" + std::to_string(::getpid()));
    ::setenv("XDG_DATA_HOME", root.c_str(), 1);
    std::filesystem::create_directories(kv::storage_dir());
    auto log = kv::storage_dir() / "events.log";
    {
        // The stream's scope ends before the size is read; closing it flushes the buffered text to
        // disk.
        std::ofstream out(log, std::ios::binary);
        out << make_log();
    }
    std::printf("log: %ju bytes\n", static_cast<std::uintmax_t>(std::filesystem::file_size(log)));

    constexpr int kCalls = 200;
    std::size_t kept = 0;
    double ours = seconds_per_call(kCalls, [&] { kept = kv::read_event_log().size(); });
    std::string grep = "grep -E '^[0-9]+ (start|verify|installed|launch|exit|failed|cancel) "
                       "(classic|industrial|aether)?$' '" + log.string() + "' > /dev/null";
    // Each call starts a shell and a grep, so process start-up is part of this mean.
    double theirs = seconds_per_call(kCalls, [&] { (void)std::system(grep.c_str()); });

    std::printf("logs view: %.3f ms per call (%zu bytes kept)\n", ours * 1e3, kept);
    std::printf("grep -E:   %.3f ms per call\n", theirs * 1e3);
    std::printf("ratio grep/ours: %.2f (above 1 means ours is faster)\n", theirs / ours);
    std::filesystem::remove_all(root);
    return 0;
}
