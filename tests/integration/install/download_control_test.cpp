/*
 * Interrupts large downloads by pause, cancel, kill, broken connection or failed write, and checks
 * what is left on disk and what the next request asks for. The bytes collect in a .kvpart file
 * beside the target, and after a cancel, a kill or a failed write the target must not exist. Tests
 * that resume compare the start of the second request's Range header with the number of bytes
 * already kept. The slow fixture leaves time to act midway, while the fast one sends large pieces.
 * Where a process has to die or run under a file size limit, a child does the download into the
 * same base folder.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "download_fixture.hpp"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the child sees
// the deployment variable set just before.
extern char** environ;

namespace kv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::uint64_t size_of(const fs::path& path) {
    // The error_code form keeps a missing file from throwing. On failure file_size returns the
    // largest value, which would satisfy every "at least" poll at once, so it is turned into 0.
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

// Polls until `predicate` holds; false after `limit`.
template <class Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds limit = 5s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (predicate()) return true;
        std::this_thread::sleep_for(5ms);
    }
    // One last look after the deadline, for a predicate that came true during the final sleep.
    return predicate();
}

class LargeDownload : public test::DownloadFixture {
protected:
    // 16 MiB in 64 KiB pieces, 10 ms apart: more than the socket buffers hold while a
    // download is paused, and slow enough to act in the middle.
    std::string bytes = test::pattern_bytes(16 << 20, 7);
    // Initialised from bytes, so it must stay declared below it; members are set up in declaration
    // order.
    FileSpec spec{"big/runtime.zip", test::file_url("/files/big"), bytes.size(), test::sha256_hex(bytes), {}};
    fs::path partial = base / "big/runtime.zip.kvpart";
    fs::path target = base / "big/runtime.zip";

    void SetUp() override {
        // 16 MiB in 64 KiB pieces makes 256 pieces, about 2.5 seconds at 10 ms each.
        platform.route("GET", "/files/big", test::serve_file(bytes, {.piece_size = 64 << 10, .piece_delay = 10ms}));
    }
    std::future<Result<void>> start() {
        // launch::async starts the download on its own thread at once. Keep the returned future in
        // a variable: its destructor waits for the download to end.
        return std::async(std::launch::async, [this] { return download(spec); });
    }
    // The resumed download need not wait for the slow pieces.
    void serve_fast() { platform.route("GET", "/files/big", test::serve_file(bytes)); }
    void set_control(DownloadControl value) { state.download_control.store(static_cast<std::uint8_t>(value)); }
};

TEST_F(LargeDownload, PauseHoldsResumeGoesOnCancelKeepsThePartialFile) {
    auto running = start();
    ASSERT_TRUE(eventually([&] { return size_of(partial) >= 512u << 10; }));
    set_control(DownloadControl::paused);
    std::this_thread::sleep_for(100ms);  // a chunk being written when the pause came
    auto held = size_of(partial);
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(size_of(partial), held) << "nothing is written while paused";
    ASSERT_LT(held, bytes.size());

    set_control(DownloadControl::running);
    ASSERT_TRUE(eventually([&] { return size_of(partial) > held + (256u << 10); }));
    set_control(DownloadControl::paused);
    set_control(DownloadControl::cancelled);
    // Checked before get(), which would otherwise block without limit if the cancel went
    // unnoticed.
    ASSERT_EQ(running.wait_for(2s), std::future_status::ready) << "a paused download ends soon after cancel";
    EXPECT_EQ(running.get(), fail(Error::cancel));
    // Read only after get() has returned, when the download has ended and the size is final.
    auto kept = size_of(partial);
    EXPECT_GT(kept, held);
    EXPECT_LT(kept, bytes.size());
    EXPECT_FALSE(fs::exists(target));

    // The control still says cancelled from above and is shared with the next download, so it is
    // set back first.
    set_control(DownloadControl::running);
    serve_fast();
    ASSERT_TRUE(download(spec));
    EXPECT_EQ(test::read_file(target), bytes);
    auto requests = platform.requests_to("/files/big");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].header("Range"), "bytes=" + std::to_string(kept) + "-");
}

// Starts kv-download-child for `spec`; its process id, or -1.
pid_t spawn_child(const test::FakePlatform& platform, const fs::path& folder, const fs::path& base,
                  const FileSpec& spec, std::vector<std::string> more = {}) {
    auto deployment_file = platform.write_deployment(folder / "deployment.json");
    // The hash is dereferenced here, so spec.sha256 must be set.
    std::string record = nlohmann::json{{"path", spec.path}, {"url", spec.url}, {"size", spec.size},
                                        {"sha256", *spec.sha256}}
                             .dump();
    std::string child = KV_DOWNLOAD_CHILD;
    std::vector<std::string> args = {child, base.string(), record};
    args.insert(args.end(), more.begin(), more.end());
    // These pointers refer to the strings in args, so args must not change from here until the
    // spawn. The list has to end with a null pointer.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    test::ScopedEnv env("KELVARION_DEPLOYMENT", deployment_file.string());
    pid_t pid = -1;
    // posix_spawn returns an error number, not -1. The child gets its own copy of the environment,
    // so the variable need not outlast this call.
    if (posix_spawn(&pid, child.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

TEST_F(LargeDownload, NewProcessResumesAfterTheFirstWasKilled) {
    pid_t pid = spawn_child(platform, dir.path(), base, spec);
    // Must come before the kill: with a pid of -1, kill would signal every process this user may
    // signal.
    ASSERT_GT(pid, 0);

    // The result is only asserted after the child has been killed and collected, so a timeout here
    // leaves no child running.
    bool midway = eventually([&] { return size_of(partial) >= 1u << 20; });
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(midway);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_FALSE(fs::exists(target)) << "the target never exists half written";
    auto kept = size_of(partial);
    ASSERT_LT(kept, bytes.size());

    serve_fast();
    ASSERT_TRUE(download(spec));
    EXPECT_EQ(test::read_file(target), bytes);
    EXPECT_FALSE(fs::exists(partial));
    auto requests = platform.requests_to("/files/big");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].header("Range"), "bytes=" + std::to_string(kept) + "-");
}

// A body arriving fast comes in large chunks, which other threads write and hash while
// the next ones arrive; a 72 MiB file also gets flushed to the disk along the way.
class FastLargeDownload : public test::DownloadFixture {
protected:
    std::string bytes = test::pattern_bytes(72 << 20, 9);
    FileSpec spec{"big/assets.zip", test::file_url("/files/fast"), bytes.size(), test::sha256_hex(bytes), {}};
    fs::path partial = base / "big/assets.zip.kvpart";
    fs::path target = base / "big/assets.zip";
};

TEST_F(FastLargeDownload, BrokenOffBodyKeepsEveryByteReceivedAndResumesFromThere) {
    // 70 whole pieces of 1 MiB and 12345 bytes of the next, 73412665 in all, so the resume offset
    // is not on a piece boundary.
    constexpr std::uint64_t kBreak = (70 << 20) + 12345;
    platform.route("GET", "/files/fast",
                   test::first_then(1, test::serve_file(bytes, {.break_after = kBreak, .piece_size = 1 << 20}),
                                    test::serve_file(bytes, {.piece_size = 1 << 20})));
    // A single call covers both requests: the download itself goes on after the broken body.
    ASSERT_TRUE(download(spec));
    // A plain comparison, because EXPECT_EQ would print both 72 MiB strings on a mismatch.
    EXPECT_TRUE(test::read_file(target) == bytes);
    EXPECT_FALSE(fs::exists(partial));
    auto requests = platform.requests_to("/files/fast");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].header("Range"), "bytes=" + std::to_string(kBreak) + "-");
}

TEST_F(FastLargeDownload, FailedWriteEndsWithStorageAndKeepsWhatWasWritten) {
    constexpr std::uint64_t kLimit = 20 << 20;
    platform.route("GET", "/files/fast", test::serve_file(bytes, {.piece_size = 1 << 20}));
    // The size limit holds for a whole process, so it is set in a child and not in the test
    // itself.
    pid_t pid = spawn_child(platform, dir.path(), base, spec, {std::to_string(kLimit)});
    ASSERT_GT(pid, 0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // The child exits with 1 when the download fails; 2 would mean that it never got as far as
    // starting it.
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_FALSE(fs::exists(target));
    // A write that crosses the limit is cut short at it, so the file ends at exactly 20971520
    // bytes.
    EXPECT_EQ(size_of(partial), kLimit);
    EXPECT_TRUE(test::read_file(partial) == bytes.substr(0, kLimit));
    // Only one request: "storage" is not retried.
    EXPECT_EQ(platform.requests_to("/files/fast").size(), 1u);
}

}  // namespace
}  // namespace kv
