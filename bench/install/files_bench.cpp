// Verification of an installed client (3,000 files of 16 KiB and one of 200 MB, every
// file through file_matches_spec, as a repair does) against `openssl dgst -sha256`
// over the same files; extraction of a runtime-like ZIP (about 200 MB, 5,000 entries)
// against `bsdtar -xf` and `unzip`. Files are read once first so all runs hit the
// page cache. Sizes scale with the first argument (1 = full size).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fake_files.hpp"
#include "install/file_check.hpp"
#include "install/zip.hpp"
#include "temp_home.hpp"
#include "zip_builder.hpp"

namespace fs = std::filesystem;

namespace {

// Times each call of f in full and keeps the shortest, since other load on the machine can only
// lengthen a round. Whatever the callback prepares counts too: in extraction, emptying the target
// folder is part of the time of all three tools.
template <class F>
double best_of(int runs, F&& f) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// The command goes through the shell, which the redirections below rely on. A non-zero status ends
// the program, so a tool that failed early cannot pass for a fast one.
void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Text-like bytes that deflate about as well as class files and native libraries do.
std::string compressible(std::size_t size, std::uint32_t seed) {
    // The + 1 keeps the noise from being empty for sizes below 4, where the modulo below would
    // divide by zero.
    std::string noise = kv::test::pattern_bytes(size / 4 + 1, seed);
    std::string out;
    out.reserve(size);
    static constexpr std::string_view kWords[] = {"java/lang/", "Object", "String", "invoke", "(Ljava/util/Map;)V",
                                                  "<init>", "Code", "LineNumberTable", "StackMapTable"};
    std::size_t i = 0;
    while (out.size() < size) {
        // The noise is reused from its start when it runs out. Going through unsigned char keeps r
        // between 0 and 255, so r % 9 is a valid index into the nine words: a byte of 20 picks
        // index 2, "String", and is then appended itself.
        auto r = static_cast<unsigned char>(noise[i++ % noise.size()]);
        out += kWords[r % 9];
        out.push_back(static_cast<char>(r));
    }
    // The last word can overshoot, so the surplus is cut to give exactly the requested size.
    out.resize(size);
    return out;
}

void verification(const fs::path& root, double scale) {
    // Fractions are dropped: a scale of 0.01 gives 30 small files and a big one of 2 MB.
    std::size_t small_count = static_cast<std::size_t>(3000 * scale);
    std::size_t big_size = static_cast<std::size_t>(200e6 * scale);
    std::vector<kv::FileSpec> specs;
    // All small files hold the same bytes, so one hash serves every spec.
    std::string small = kv::test::pattern_bytes(16 << 10, 3);
    std::string small_sha = kv::test::sha256_hex(small);
    for (std::size_t i = 0; i < small_count; ++i) {
        std::string path = "libraries/" + std::to_string(i % 50) + "/f" + std::to_string(i) + ".jar";
        write(root / path, small);
        specs.push_back({path, "", small.size(), small_sha, {}});
    }
    std::string big = kv::test::pattern_bytes(big_size, 4);
    write(root / "assets/big.bin", big);
    specs.push_back({"assets/big.bin", "", big.size(), kv::test::sha256_hex(big), {}});
    // The big buffer is on disk and hashed by now; its memory is given back before the timed
    // rounds.
    big.clear();
    big.shrink_to_fit();

    std::string list = (root / "files.txt").string();
    {
        std::ofstream out(list);
        for (const auto& s : specs) out << (root / s.path).string() << '\n';
    }
    // With -d '\n' xargs splits the list at line ends only, so a path with spaces stays one
    // argument.
    std::string openssl = "xargs -d '\\n' openssl dgst -sha256 < '" + list + "' > /dev/null";
    run(openssl);  // warms the page cache for both
    double theirs = best_of(3, [&] { run(openssl); });
    double ours = best_of(3, [&] {
        for (const auto& s : specs) {
            if (!kv::file_matches_spec(s, root / s.path)) {
                std::fprintf(stderr, "mismatch %s\n", s.path.c_str());
                std::exit(1);
            }
        }
    });
    // At full size this is 3,000 x 16,384 + 200,000,000, about 249 MB.
    double bytes = static_cast<double>(small_count) * small.size() + static_cast<double>(big_size);
    std::printf("verification: %zu files of 16 KiB + one of %.0f MB (%.0f MB)\n", small_count, big_size / 1e6,
                bytes / 1e6);
    std::printf("  file_matches_spec:    %.3f s  %.2f GB/s\n", ours, bytes / ours / 1e9);
    std::printf("  openssl dgst -sha256: %.3f s  %.2f GB/s\n", theirs, bytes / theirs / 1e9);
    std::printf("  ratio openssl/ours: %.2f (1 or above: not slower)\n", theirs / ours);
}

void extraction(const fs::path& root, double scale) {
    std::size_t entries = static_cast<std::size_t>(5000 * scale);
    std::vector<kv::test::ZipEntry> zip;
    // A runtime's module image is packed already and barely deflates; the rest is a mix.
    zip.push_back({.name = "jdk/lib/modules", .data = kv::test::pattern_bytes(static_cast<std::size_t>(130e6 * scale), 9),
                   .unix_mode = 0100644, .deflate = true});
    // Starts at 1 because the module image above is the first entry.
    for (std::size_t i = 1; i < entries; ++i) {
        // Every third entry is an executable without a suffix: 3 becomes jdk/bin/3/e3 with mode
        // 0755, 4 becomes jdk/lib/4/e4.so with 0644.
        std::string name = "jdk/" + std::string(i % 3 == 0 ? "bin/" : "lib/") + std::to_string(i % 40) + "/e" +
                           std::to_string(i) + (i % 3 == 0 ? "" : ".so");
        // Sizes lie between 4,000 and 53,999 bytes and repeat on every run; entry 7 gets 4000 +
        // 55433 % 50000 = 9,433.
        std::size_t size = 4000 + (i * 7919) % 50000;
        bool noisy = i % 2 == 0;  // native libraries and packed data barely compress
        zip.push_back({.name = name,
                       .data = noisy ? kv::test::pattern_bytes(size, static_cast<std::uint32_t>(i))
                                     : compressible(size, static_cast<std::uint32_t>(i)),
                       .unix_mode = i % 3 == 0 ? 0100755u : 0100644u,
                       .deflate = true});
    }
    double unpacked = 0;
    // Summed here because the entries are dropped once the archive is written.
    for (const auto& e : zip) unpacked += static_cast<double>(e.data.size());
    auto archive = root / "runtime.zip";
    kv::test::write_zip(archive, zip);
    zip.clear();
    std::printf("extraction: %zu entries, %.0f MB unpacked, archive %.0f MB\n", entries, unpacked / 1e6,
                static_cast<double>(fs::file_size(archive)) / 1e6);

    // Each round unpacks into an empty folder. Over leftovers of the round before, unzip would
    // stop to ask about overwriting.
    auto fresh = [&](const char* name) {
        auto dir = root / name;
        fs::remove_all(dir);
        fs::create_directories(dir);
        return dir;
    };
    // Reads the archive once so that the first tool timed does not alone pay for the disk.
    run("cat '" + archive.string() + "' > /dev/null");
    double ours = best_of(3, [&] {
        auto dir = fresh("ours");
        if (!kv::extract_zip(archive, dir)) {
            std::fprintf(stderr, "extract_zip failed\n");
            std::exit(1);
        }
    });
    double bsdtar = best_of(3, [&] {
        auto dir = fresh("bsdtar");
        run("bsdtar -xf '" + archive.string() + "' -C '" + dir.string() + "'");
    });
    double unzip = best_of(3, [&] {
        auto dir = fresh("unzip");
        run("unzip -q '" + archive.string() + "' -d '" + dir.string() + "'");
    });
    std::printf("  extract_zip: %.3f s\n  bsdtar -xf:  %.3f s\n  unzip:       %.3f s\n", ours, bsdtar, unzip);
    std::printf("  ratio bsdtar/ours: %.2f (1 or above: not slower); unzip/ours: %.2f\n", bsdtar / ours, unzip / ours);
}

}  // namespace

int main(int argc, char** argv) {
    double scale = argc > 1 ? std::atof(argv[1]) : 1.0;
    // atof gives 0 for text that is no number, so such an argument, like zero or a negative one,
    // means full size.
    if (scale <= 0) scale = 1.0;
    kv::test::TempDir dir;
    verification(dir.path() / "client", scale);
    extraction(dir.path(), scale);
}
