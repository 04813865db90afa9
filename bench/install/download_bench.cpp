// Downloads from the loopback HTTPS fake platform against curl on the same URLs:
//  - one large file (1 GiB by default), verification included, against `curl -o`
//    (which does not verify), with the peak resident memory of the downloading process;
//  - 3,000 files of 16 KiB one after another over one kept-alive connection, against
//    one curl invocation fetching the same 3,000 URLs: into a tmpfs (/dev/shm), where a
//    flush costs next to nothing, and into the temporary folder's disk.
// The server, our downloader and curl each run as their own process, and curl gets the
// client's own settings (the system's roots plus the test CA, TLS 1.2 at least, HTTP/1.1,
// "https" only). Each figure is the median of RUNS rounds. It also times the flush that
// every finished download needs before its rename, alone: curl flushes nothing, so on a
// disk where that floor is slower than curl no downloader that flushes each file can
// keep up with it, and ours is held to curl's time plus that floor.
//   install_download_bench [MIB [FILES [RUNS]]]   (0 MIB or 0 FILES leaves that part out)
#include <fcntl.h>
#include <linux/magic.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "fake_files.hpp"
#include "fake_platform.hpp"
#include "install/download.hpp"
#include "temp_home.hpp"
#include "median.hpp"

extern char** environ;
namespace fs = std::filesystem;

namespace {

using kv::bench::median;

constexpr std::size_t kSmallSize = 16 << 10;
constexpr std::size_t kPiece = 1 << 20;

class QuietApp : public kv::App {
public:
    using App::App;
    void emit(std::string_view, std::string) override {}
    void window(kv::WindowRequest) override {}
    kv::StartAtLogin& start_at_login() override { std::abort(); }
};

// The server process: prints "PORT SHA256 CA_FILE DEPLOYMENT_FILE", serves until its input closes.
int serve(std::size_t big_size, const fs::path& folder) {
    kv::test::FakePlatform platform;
    auto big = std::make_shared<std::string>(kv::test::pattern_bytes(big_size, 11));
    std::string sha = kv::test::sha256_hex(*big);
    platform.route("GET", "/big", [big](const kv::test::RecordedRequest&) {
        kv::test::FakeResponse response;
        response.content_length = big->size();
        for (std::size_t at = 0; at < big->size(); at += kPiece) response.pieces.push_back({{}, big->substr(at, kPiece)});
        return response;
    });
    auto small = std::make_shared<const std::string>(kv::test::pattern_bytes(kSmallSize, 12));
    platform.route_prefix("GET", "/f/", kv::test::serve_file(small));
    auto deployment = platform.write_deployment(folder / "deployment.json");
    std::printf("%u %s %s %s\n", platform.port(), sha.c_str(), platform.ca_file().c_str(), deployment.c_str());
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    return 0;
}

// A downloading process: every URL of the list in turn into `base`.
int fetch(const fs::path& base, const std::vector<kv::FileSpec>& specs) {
    auto deployment = kv::load_deployment();
    if (!deployment) return 2;
    kv::Runtime runtime(4);  // as many threads as the program runs
    kv::LauncherState state;
    QuietApp app(kv::Context{runtime, state, *deployment});
    std::promise<kv::Result<void>> done;
    asio::co_spawn(
        runtime.context(),
        [&]() -> asio::awaitable<void> {
            done.set_value(co_await kv::download_files(app, specs, base));
        },
        asio::detached);
    auto result = done.get_future().get();
    if (!result) std::fprintf(stderr, "download failed: %s\n", std::string(kv::word(result.error())).c_str());
    return result ? 0 : 1;
}

// Every run starts with nothing of an earlier run still being written to the disk.
void settle_disk() { ::sync(); }

// What every finished file costs on disk beyond the transfer: create the partial file,
// write it, flush data and metadata, close, rename onto the target.
double flush_floor_seconds(const fs::path& base, const std::vector<kv::FileSpec>& specs) {
    std::string bytes = kv::test::pattern_bytes(kSmallSize, 12);
    auto start = std::chrono::steady_clock::now();
    for (const auto& spec : specs) {
        auto target = base / spec.path;
        fs::create_directories(target.parent_path());
        auto partial = target.string() + ".kvpart";
        int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
            ::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(partial.c_str(), target.c_str()) != 0) {
            std::fprintf(stderr, "flush floor: file system failure\n");
            std::exit(1);
        }
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The same for one large file: written in 1 MiB pieces with the disk writes started every
// 8 MiB, as the downloader does, then flushed.
double large_flush_floor_seconds(const fs::path& file, std::size_t size) {
    // Bytes like the download's: a disk that compresses could make a constant block cheap.
    std::string piece = kv::test::pattern_bytes(kPiece, 11);
    auto start = std::chrono::steady_clock::now();
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) std::exit(1);
    std::size_t flushed = 0;
    for (std::size_t at = 0; at < size; at += kPiece) {
        if (::write(fd, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) std::exit(1);
        if (at + kPiece - flushed >= (8u << 20)) {
            ::sync_file_range(fd, static_cast<off_t>(flushed), static_cast<off_t>(at + kPiece - flushed),
                              SYNC_FILE_RANGE_WRITE);
            flushed = at + kPiece;
        }
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) std::exit(1);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Run {
    double seconds = 0;
    long peak_kib = 0;
};

Run spawn_and_wait(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {}) {
    std::vector<std::string> env_store;
    for (char** e = environ; *e != nullptr; ++e) env_store.emplace_back(*e);
    for (const auto& e : extra_env) env_store.push_back(e);
    std::vector<char*> env;
    for (auto& e : env_store) env.push_back(e.data());
    env.push_back(nullptr);
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), env.data()) != 0) std::exit(1);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    Run run{std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), usage.ru_maxrss};
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "failed: %s\n", args[0].c_str());
        std::exit(1);
    }
    return run;
}

std::vector<kv::FileSpec> read_specs(const fs::path& list) {
    std::vector<kv::FileSpec> specs;
    std::ifstream in(list);
    kv::FileSpec spec;
    std::string sha;
    while (in >> spec.path >> spec.url >> spec.size >> sha) {
        spec.sha256 = sha;
        specs.push_back(spec);
    }
    return specs;
}

bool is_tmpfs(const fs::path& folder) {
    struct statfs info {};
    return ::statfs(folder.c_str(), &info) == 0 && info.f_type == TMPFS_MAGIC;
}

// A fresh folder below `parent`, removed with everything in it at the end.
class ScratchDir {
public:
    explicit ScratchDir(const fs::path& parent) {
        std::string pattern = (parent / "kv-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::fprintf(stderr, "cannot make a folder in %s\n", parent.c_str());
            std::exit(1);
        }
        path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

struct Bench {
    std::string self;
    std::string deployment_env;
    std::vector<std::string> curl_base;
    int runs = 5;

    std::vector<std::string> curl(std::vector<std::string> more) const {
        std::vector<std::string> args = curl_base;
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
};

void large_file(const Bench& b, const fs::path& folder, std::size_t mib, const std::string& sha) {
    double big_bytes = static_cast<double>(mib << 20);
    auto big_list = folder / "big.txt";
    {
        std::ofstream out(big_list);
        out << "big.bin " << kv::test::file_url("/big") << " " << (mib << 20) << " " << sha << "\n";
    }
    spawn_and_wait(b.curl({"-o", (folder / "warm.bin").string(), kv::test::file_url("/big")}));
    fs::remove(folder / "warm.bin");
    std::vector<double> ours, theirs, floors;
    long peak_kib = 0;
    long curl_peak_kib = 0;
    for (int i = 0; i < b.runs; ++i) {
        settle_disk();
        floors.push_back(large_flush_floor_seconds(folder / "floor.bin", mib << 20));
        fs::remove(folder / "floor.bin");
        fs::remove_all(folder / "ours");
        settle_disk();
        auto r = spawn_and_wait({b.self, "fetch", (folder / "ours").string(), big_list.string()}, {b.deployment_env});
        ours.push_back(r.seconds);
        peak_kib = std::max(peak_kib, r.peak_kib);
        settle_disk();
        auto c = spawn_and_wait(b.curl({"-o", (folder / "curl.bin").string(), kv::test::file_url("/big")}));
        theirs.push_back(c.seconds);
        curl_peak_kib = std::max(curl_peak_kib, c.peak_kib);
        // Gone before the kernel writes it back, so that writing does not overlap the next run.
        fs::remove(folder / "curl.bin");
    }
    double o = median(ours);
    double c = median(theirs);
    double f = median(floors);
    std::printf("large file: %zu MiB over loopback TLS into %s (median of %d)\n", mib, folder.c_str(), b.runs);
    std::printf("  download_file (verified): %.3f s  %.2f GB/s  peak RSS %.1f MB\n", o, big_bytes / o / 1e9,
                peak_kib / 1024.0);
    std::printf("  curl -o (no check):       %.3f s  %.2f GB/s  peak RSS %.1f MB\n", c, big_bytes / c / 1e9,
                curl_peak_kib / 1024.0);
    std::printf("  throughput ratio ours/curl: %.2f (target at least 0.80); peak RSS under 64 MB: %s\n", c / o,
                peak_kib < 64 * 1024 ? "yes" : "NO");
    std::printf("  flush floor (write and flush the same bytes; no network): %.3f s  %.2f GB/s\n", f,
                big_bytes / f / 1e9);
}

// The small files into `folder`; a tmpfs is held to curl's time, a disk to curl's time
// plus the flush floor.
void small_files(const Bench& b, const fs::path& folder, std::size_t files) {
    bool tmpfs = is_tmpfs(folder);
    auto small_list = folder / "small.txt";
    auto curl_config = folder / "curl.cfg";
    {
        std::string small_sha = kv::test::sha256_hex(kv::test::pattern_bytes(kSmallSize, 12));
        std::ofstream out(small_list);
        std::ofstream cfg(curl_config);
        for (std::size_t i = 0; i < files; ++i) {
            std::string path = "lib/" + std::to_string(i % 100) + "/f" + std::to_string(i) + ".jar";
            std::string url = kv::test::file_url("/f/" + std::to_string(i));
            out << path << " " << url << " " << kSmallSize << " " << small_sha << "\n";
            cfg << "url = \"" << url << "\"\noutput = \"" << (folder / "curl-small" / path).string() << "\"\n";
        }
    }
    std::vector<double> ours, theirs, floors;
    auto small_specs = read_specs(small_list);
    for (int i = 0; i < b.runs; ++i) {
        fs::remove_all(folder / "floor-small");
        settle_disk();
        floors.push_back(flush_floor_seconds(folder / "floor-small", small_specs));
        fs::remove_all(folder / "ours-small");
        settle_disk();
        auto r = spawn_and_wait({b.self, "fetch", (folder / "ours-small").string(), small_list.string()},
                                {b.deployment_env});
        ours.push_back(r.seconds);
        settle_disk();
        auto c = spawn_and_wait(b.curl({"--create-dirs", "-K", curl_config.string()}));
        theirs.push_back(c.seconds);
        fs::remove_all(folder / "curl-small");
    }
    fs::remove_all(folder / "floor-small");
    fs::remove_all(folder / "ours-small");
    double o = median(ours);
    double c = median(theirs);
    double f = median(floors);
    // A disk's flush time drifts from round to round far more than the network's; each
    // round's floor is taken right before our run, so the rounds' own ratios hold our
    // time to the disk as it was then.
    std::vector<double> held;
    for (std::size_t i = 0; i < ours.size(); ++i) held.push_back(ours[i] / (theirs[i] + floors[i]));
    double h = median(held);
    std::printf("small files: %zu of 16 KiB, one after another, into %s (%s; median of %d)\n", files,
                folder.c_str(), tmpfs ? "tmpfs" : "disk", b.runs);
    std::printf("  download_file: %.3f s  %.0f files/s  %.1f us per file\n", o, files / o, o / files * 1e6);
    std::printf("  curl -K:       %.3f s  %.0f files/s  %.1f us per file\n", c, files / c, c / files * 1e6);
    std::printf("  flush floor (create, write, fsync, close, rename; no network): %.3f s  %.0f files/s\n", f,
                files / f);
    std::printf("  ratio curl/ours: %.2f (1 or above: not slower)\n", c / o);
    if (tmpfs) {
        std::printf("  target on tmpfs: curl/ours at least 1.00: %s\n", c / o >= 1.0 ? "met" : "NOT met");
    } else {
        std::printf("  ratio curl/floor: %.2f (below 1: no downloader that flushes every file can match curl here)\n",
                    c / f);
        std::printf("  ratio ours/(curl + floor): %.2f of the medians, %.2f the median of the rounds' own (target at "
                    "most 1.10: %s)\n",
                    o / (c + f), h, h <= 1.1 ? "met" : "NOT met");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::string(argv[1]) == "serve") return serve(std::stoull(argv[2]), argv[3]);
    if (argc >= 4 && std::string(argv[1]) == "fetch") return fetch(argv[2], read_specs(argv[3]));

    std::size_t mib = argc > 1 ? std::stoull(argv[1]) : 1024;
    std::size_t files = argc > 2 ? std::stoull(argv[2]) : 3000;
    Bench b;
    b.runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    kv::test::TempDir dir;
    b.self = fs::canonical("/proc/self/exe").string();

    int to_server[2];
    int from_server[2];
    if (::pipe2(to_server, O_CLOEXEC) != 0 || ::pipe2(from_server, O_CLOEXEC) != 0) return 1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_server[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_server[1], 1);
    std::vector<std::string> server_args = {b.self, "serve", std::to_string(mib << 20), dir.path().string()};
    std::vector<char*> server_argv;
    for (auto& a : server_args) server_argv.push_back(a.data());
    server_argv.push_back(nullptr);
    pid_t server = -1;
    if (posix_spawn(&server, b.self.c_str(), &actions, nullptr, server_argv.data(), environ) != 0) return 1;
    ::close(to_server[0]);
    ::close(from_server[1]);
    FILE* line = ::fdopen(from_server[0], "r");
    char sha[80], ca[4096], deployment[4096];
    unsigned port = 0;
    if (std::fscanf(line, "%u %79s %4095s %4095s", &port, sha, ca, deployment) != 4) return 1;

    for (const char* proxy : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"}) {
        ::unsetenv(proxy);
    }
    b.deployment_env = std::string("KELVARION_DEPLOYMENT=") + deployment;
    // The client loads the system's roots and adds the test CA: curl reads both too.
    fs::path roots = dir.path() / "roots.pem";
    {
        std::ifstream system_roots("/etc/ssl/certs/ca-certificates.crt", std::ios::binary);
        std::ifstream test_root(ca, std::ios::binary);
        std::ofstream both(roots, std::ios::binary);
        both << system_roots.rdbuf() << '\n' << test_root.rdbuf();
    }
    b.curl_base = {"curl",     "-s",      "--fail", "--http1.1",   "--tlsv1.2",    "--proto",
                   "=https",   "-H",      "User-Agent:", "--cacert", roots.string(), "--connect-to",
                   "127.0.0.1:443:127.0.0.1:" + std::to_string(port)};

    if (mib > 0) large_file(b, dir.path(), mib, sha);
    if (files > 0) {
        std::vector<fs::path> places;
        std::error_code ec;
        if (fs::is_directory("/dev/shm", ec) && is_tmpfs("/dev/shm")) places.push_back("/dev/shm");
        if (!is_tmpfs(dir.path())) places.push_back(dir.path());
        for (const auto& place : places) {
            if (place == dir.path()) {
                small_files(b, place, files);
            } else {
                ScratchDir scratch(place);
                small_files(b, scratch.path(), files);
            }
        }
    }

    ::close(to_server[1]);
    ::waitpid(server, nullptr, 0);
    return 0;
}
