#include "install/download.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include "download_fixture.hpp"
#include "fifo.hpp"
#include "install/file_check.hpp"

namespace kv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class DownloadTest : public test::DownloadFixture {
protected:
    static FileSpec spec_for(const std::string& name, const std::string& bytes) {
        return FileSpec{"files/" + name, test::file_url("/files/" + name), bytes.size(), test::sha256_hex(bytes), {}};
    }
    fs::path target(const FileSpec& spec) const { return base / spec.path; }
    fs::path partial(const FileSpec& spec) const { return base / (spec.path + ".kvpart"); }
    std::vector<std::optional<std::string>> ranges_sent(std::string_view path) const {
        std::vector<std::optional<std::string>> out;
        for (const auto& r : platform.requests_to(path)) out.push_back(r.header("Range"));
        return out;
    }
};

TEST_F(DownloadTest, FetchesVerifiesAndRenames) {
    auto bytes = test::pattern_bytes(4000);
    auto spec = spec_for("a.bin", bytes);
    platform.route("GET", "/files/a.bin", test::serve_file(bytes));
    ASSERT_TRUE(download(spec, 3, 7));
    EXPECT_EQ(test::read_file(target(spec)), bytes);
    EXPECT_FALSE(fs::exists(partial(spec)));
    auto requests = platform.requests_to("/files/a.bin");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0].header("Range"));
    EXPECT_FALSE(requests[0].header("Authorization"));
    EXPECT_FALSE(requests[0].header("X-VT-Launcher-Version"));
    auto events = app.progress();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), (nlohmann::json{{"file", "files/a.bin"}, {"done", 4.0}, {"total", 7}, {"speed",
                                             events.back()["speed"]}, {"left", 0}}));
    EXPECT_TRUE(events.back()["speed"].is_number_unsigned());
}

// Someone else's FIFO under the partial file's name neither holds the download nor takes
// its bytes: it goes, and the file comes whole from byte 0.
TEST_F(DownloadTest, FifoInPlaceOfThePartialFileIsReplaced) {
    auto bytes = test::pattern_bytes(4000);
    auto spec = spec_for("a.bin", bytes);
    platform.route("GET", "/files/a.bin", test::serve_file(bytes));
    test::make_fifo(partial(spec));
    auto done = test::bounded(partial(spec), [&] { return bool(download(spec, 3, 7)); });
    ASSERT_TRUE(done.has_value()) << "the download waited on the FIFO";
    EXPECT_TRUE(*done);
    EXPECT_EQ(test::read_file(target(spec)), bytes);
    EXPECT_FALSE(fs::exists(partial(spec)));
    EXPECT_EQ(ranges_sent("/files/a.bin"), (std::vector<std::optional<std::string>>{std::nullopt}));
}

TEST_F(DownloadTest, FileInPlaceMakesNoRequestAndReportsEveryEightieth) {
    auto bytes = test::pattern_bytes(100);
    auto spec = spec_for("a.bin", bytes);
    test::write_file(target(spec), bytes);
    ASSERT_TRUE(download(spec, 0, 200));
    ASSERT_TRUE(download(spec, 5, 200));
    ASSERT_TRUE(download(spec, 160, 200));
    EXPECT_TRUE(platform.requests().empty());
    EXPECT_EQ(app.progress_texts(),
              (std::vector<std::string>{R"({"done":0,"file":"files/a.bin","left":0,"speed":0,"total":200})",
                                        R"({"done":160,"file":"files/a.bin","left":0,"speed":0,"total":200})"}));
}

TEST_F(DownloadTest, ResumesFromThePartialFileWithTheExactRange) {
    auto bytes = test::pattern_bytes(4000);
    auto spec = spec_for("a.bin", bytes);
    test::write_file(partial(spec), bytes.substr(0, 1000));
    platform.route("GET", "/files/a.bin", test::serve_file(bytes));
    ASSERT_TRUE(download(spec));
    EXPECT_EQ(test::read_file(target(spec)), bytes);
    EXPECT_EQ(ranges_sent("/files/a.bin"), (std::vector<std::optional<std::string>>{"bytes=1000-"}));
}

TEST_F(DownloadTest, WrongContentRangeIsRetriedFromTheSameOffset) {
    auto bytes = test::pattern_bytes(4000);
    auto spec = spec_for("a.bin", bytes);
    test::write_file(partial(spec), bytes.substr(0, 1000));
    platform.route("GET", "/files/a.bin",
                   test::first_then(1, test::serve_file(bytes, {.claimed_start = 0}), test::serve_file(bytes)));
    auto start = Clock::now();
    ASSERT_TRUE(download(spec));
    EXPECT_GE(Clock::now() - start, 400ms) << "the first retry waits 400 ms";
    EXPECT_EQ(test::read_file(target(spec)), bytes);
    EXPECT_EQ(ranges_sent("/files/a.bin"), (std::vector<std::optional<std::string>>{"bytes=1000-", "bytes=1000-"}));
}

TEST_F(DownloadTest, WholeFileAnswerToARangeEmptiesThePartialFile) {
    auto bytes = test::pattern_bytes(4000);
    auto spec = spec_for("a.bin", bytes);
    test::write_file(partial(spec), std::string(1000, 'x'));  // even a wrong prefix is replaced
    platform.route("GET", "/files/a.bin", test::serve_file(bytes, {.ranges = false}));
    ASSERT_TRUE(download(spec));
    EXPECT_EQ(test::read_file(target(spec)), bytes);
    EXPECT_EQ(ranges_sent("/files/a.bin"), (std::vector<std::optional<std::string>>{"bytes=1000-"}));
}

TEST_F(DownloadTest, PartialFileAsLongAsTheFileStartsOver) {
    auto bytes = test::pattern_bytes(4000);
    for (std::size_t length : {4000u, 5000u}) {
        auto spec = spec_for("a" + std::to_string(length), bytes);
        test::write_file(partial(spec), std::string(length, 'x'));
        platform.route("GET", "/files/" + std::string("a") + std::to_string(length), test::serve_file(bytes));
        ASSERT_TRUE(download(spec));
        EXPECT_EQ(test::read_file(target(spec)), bytes);
        EXPECT_EQ(ranges_sent("/files/a" + std::to_string(length)), (std::vector<std::optional<std::string>>{std::nullopt}));
    }
}

TEST_F(DownloadTest, FollowsFiveRedirectsResolvedAgainstTheCurrentUrl) {
    auto bytes = test::pattern_bytes(3000);
    auto spec = spec_for("a.bin", bytes);
    spec.url = test::file_url("/r/1");
    platform.route("GET", "/r/1", test::redirect_to("2", 301));                     // relative to /r/
    platform.route("GET", "/r/2", test::redirect_to("/r/deep/3", 302));
    platform.route("GET", "/r/deep/3", test::redirect_to("../4?x=1", 303));
    platform.route("GET", "/r/4", test::redirect_to("https://127.0.0.1:443/r/5", 307));
    platform.route("GET", "/r/5", test::redirect_to("//127.0.0.1/files/a.bin", 308));
    platform.route("GET", "/files/a.bin", test::serve_file(bytes));
    ASSERT_TRUE(download(spec));
    EXPECT_EQ(test::read_file(target(spec)), bytes);
    EXPECT_EQ(platform.requests().size(), 6u);
    EXPECT_EQ(platform.requests_to("/r/4").at(0).query, "x=1");
}

TEST_F(DownloadTest, SixthRedirectFailsTheAttempt) {
    auto bytes = test::pattern_bytes(3000);
    auto spec = spec_for("a.bin", bytes);
    spec.url = test::file_url("/r/1");
    for (int i = 1; i <= 6; ++i) {
        platform.route("GET", "/r/" + std::to_string(i), test::redirect_to("/r/" + std::to_string(i + 1)));
    }
    platform.route("GET", "/r/7", test::serve_file(bytes));
    EXPECT_EQ(download(spec), fail(Error::offline));
    EXPECT_EQ(platform.requests().size(), 18u) << "six requests in each of three attempts";
    EXPECT_TRUE(platform.requests_to("/r/7").empty());
}

TEST_F(DownloadTest, RefusedRedirectTargetsAreDeniedAtOnce) {
    const std::string_view locations[] = {
        "https://evil.example/files/a.bin", "http://127.0.0.1/files/a.bin", "https://127.0.0.1:8443/files/a.bin",
        "https://user@127.0.0.1/files/a.bin", "https://:pw@127.0.0.1/files/a.bin",
    };
    auto bytes = test::pattern_bytes(10);
    for (auto location : locations) {
        platform.clear_records();
        auto spec = spec_for("a.bin", bytes);
        spec.url = test::file_url("/jump");
        platform.route("GET", "/jump", test::redirect_to(std::string(location)));
        EXPECT_EQ(download(spec), fail(Error::denied)) << location;
        // One request in all: no retry, so no retry wait either.
        EXPECT_EQ(platform.requests().size(), 1u) << location;
    }
}

// An attempt that ends before any body leaves the partial file as it found it: none
// where there was none, the same bytes where a resume waits.
TEST_F(DownloadTest, AttemptWithoutABodyLeavesThePartialFileAsItWas) {
    const std::optional<std::string> before[] = {std::nullopt, std::string(1000, 'x')};
    auto bytes = test::pattern_bytes(4000);
    platform.route("GET", "/jump", test::redirect_to("https://evil.example/files/a.bin"));
    for (const auto& held : before) {
        auto spec = spec_for("a.bin", bytes);
        spec.url = test::file_url("/jump");
        fs::remove(partial(spec));
        if (held) test::write_file(partial(spec), *held);
        EXPECT_EQ(download(spec), fail(Error::denied));
        if (held) {
            EXPECT_EQ(test::read_file(partial(spec)), *held);
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(partial(spec))));
        }
    }
}

// A job of several files: one in place, one to resume, one new. Each is asked for as
// alone, and each ends up whole.
TEST_F(DownloadTest, FilesOfAJobInTurn) {
    const std::string names[] = {"in-place.bin", "resumed.bin", "new.bin"};
    std::vector<std::string> contents;
    std::vector<FileSpec> specs;
    for (std::size_t i = 0; i < 3; ++i) {
        contents.push_back(test::pattern_bytes(3000 + i, static_cast<std::uint32_t>(i + 1)));
        specs.push_back(spec_for("job/" + names[i], contents[i]));
        platform.route("GET", "/files/job/" + names[i], test::serve_file(contents[i]));
    }
    test::write_file(target(specs[0]), contents[0]);
    test::write_file(partial(specs[1]), contents[1].substr(0, 1200));
    ASSERT_TRUE(test::await_task(runtime, download_files(app, specs, base), 20s));
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(test::read_file(target(specs[i])), contents[i]) << names[i];
        EXPECT_FALSE(fs::exists(partial(specs[i]))) << names[i];
    }
    EXPECT_TRUE(platform.requests_to("/files/job/in-place.bin").empty());
    EXPECT_EQ(ranges_sent("/files/job/resumed.bin"), (std::vector<std::optional<std::string>>{"bytes=1200-"}));
    EXPECT_EQ(ranges_sent("/files/job/new.bin"), (std::vector<std::optional<std::string>>{std::nullopt}));
    auto events = app.progress();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front()["done"], 0) << "the file in place, first";
    EXPECT_EQ(events.back()["done"], 3.0);
    EXPECT_EQ(events.back()["total"], 3);
}

TEST_F(DownloadTest, UnusableRedirectsAndAddresses) {
    auto bytes = test::pattern_bytes(10);
    auto spec = spec_for("a.bin", bytes);
    spec.url = test::file_url("/bad");
    platform.route("GET", "/bad", test::redirect_to("https://[::1"));
    EXPECT_EQ(download(spec), fail(Error::integrity)) << "an unresolvable location";
    EXPECT_EQ(platform.requests().size(), 1u);

    spec.url = "not a url";
    EXPECT_EQ(download(spec), fail(Error::integrity));
    spec.url = "https://evil.example/a.bin";
    EXPECT_EQ(download(spec), fail(Error::denied));
    spec.path = "../escape.bin";
    EXPECT_EQ(download(spec), fail(Error::integrity));
    EXPECT_EQ(platform.requests().size(), 1u);
}

TEST_F(DownloadTest, ShortBodyIsDeletedAndTheNextAttemptStartsOver) {
    auto bytes = test::pattern_bytes(4000);
    auto spec = spec_for("a.bin", bytes);
    platform.route("GET", "/files/a.bin",
                   test::first_then(1, test::serve_file(bytes, {.end_after = 2500}), test::serve_file(bytes)));
    ASSERT_TRUE(download(spec));
    EXPECT_EQ(test::read_file(target(spec)), bytes);
    EXPECT_EQ(ranges_sent("/files/a.bin"), (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt}));
}

TEST_F(DownloadTest, BrokenOffBodyResumesWhereItStopped) {
    auto bytes = test::pattern_bytes(4000);
    auto spec = spec_for("a.bin", bytes);
    platform.route("GET", "/files/a.bin",
                   test::first_then(1, test::serve_file(bytes, {.break_after = 1500, .piece_size = 500}),
                                    test::serve_file(bytes)));
    ASSERT_TRUE(download(spec));
    EXPECT_EQ(test::read_file(target(spec)), bytes);
    EXPECT_EQ(ranges_sent("/files/a.bin"), (std::vector<std::optional<std::string>>{std::nullopt, "bytes=1500-"}));
}

TEST_F(DownloadTest, NotFoundIsThreeAttemptsThenOffline) {
    auto spec = spec_for("a.bin", "abc");
    platform.route("GET", "/files/a.bin", test::status_only(404));
    auto start = Clock::now();
    EXPECT_EQ(download(spec), fail(Error::offline));
    auto took = Clock::now() - start;
    EXPECT_EQ(platform.requests().size(), 3u);
    EXPECT_GE(took, 2400ms) << "waits of 400, 800 and 1,200 ms";
    EXPECT_LT(took, 5s);
}

TEST_F(DownloadTest, OversizeBodyIsIntegrityAtOnce) {
    auto bytes = test::pattern_bytes(4000);
    auto spec = spec_for("a.bin", bytes);
    platform.route("GET", "/files/a.bin", test::serve_file(bytes, {.extra = "!", .piece_size = 1000}));
    EXPECT_EQ(download(spec), fail(Error::integrity));
    // One request in all: no retry, so no retry wait either.
    EXPECT_EQ(platform.requests().size(), 1u);
    EXPECT_FALSE(fs::exists(target(spec)));
    auto kept = test::read_file(partial(spec));
    EXPECT_EQ(kept, bytes.substr(0, kept.size())) << "only whole chunks before the offending one are written";
}

TEST_F(DownloadTest, UpperCaseDigestNeverMatches) {
    auto bytes = test::pattern_bytes(2000);
    auto spec = spec_for("upper.bin", bytes);
    for (auto& c : *spec.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    platform.route("GET", "/files/upper.bin", test::serve_file(bytes));
    EXPECT_EQ(download(spec), fail(Error::integrity));
    EXPECT_FALSE(fs::exists(target(spec)));
    EXPECT_FALSE(fs::exists(partial(spec))) << "deleted after the failed check";
    EXPECT_EQ(ranges_sent("/files/upper.bin"), (std::vector<std::optional<std::string>>(3, std::nullopt)));
}

TEST_F(DownloadTest, WrongSha256IsNotRescuedByARightSha1) {
    auto bytes = test::pattern_bytes(2000);
    auto spec = spec_for("sha1.bin", bytes);
    spec.sha256 = std::string(64, '0');
    RunningDigest sha1(FileSpec{.sha1 = ""});
    sha1.add(bytes);
    spec.sha1 = sha1.finish();
    platform.route("GET", "/files/sha1.bin", test::serve_file(bytes));
    EXPECT_EQ(download(spec), fail(Error::integrity));
    EXPECT_FALSE(fs::exists(target(spec)));
    EXPECT_FALSE(fs::exists(partial(spec)));
    EXPECT_EQ(platform.requests().size(), 3u);
}

TEST_F(DownloadTest, EmptyFileSendsNoProgress) {
    auto spec = spec_for("empty.bin", "");
    platform.route("GET", "/files/empty.bin", test::serve_file(""));
    ASSERT_TRUE(download(spec, 1, 2));
    EXPECT_TRUE(fs::is_regular_file(target(spec)));
    EXPECT_EQ(fs::file_size(target(spec)), 0u);
    EXPECT_TRUE(app.progress().empty());
}

TEST_F(DownloadTest, ProgressAtMostEvery180MsAndAtTheEnd) {
    auto bytes = test::pattern_bytes(40 * 1000);
    auto spec = spec_for("slow.bin", bytes);
    platform.route("GET", "/files/slow.bin",
                   test::serve_file(bytes, {.piece_size = 1000, .piece_delay = std::chrono::milliseconds(25)}));
    auto start = Clock::now();
    ASSERT_TRUE(download(spec, 2, 5));
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    auto events = app.progress();
    ASSERT_GE(events.size(), 2u);
    EXPECT_LE(events.size(), static_cast<std::size_t>(took.count() / 180 + 2));
    double last = 2.0;
    for (const auto& e : events) {
        EXPECT_GT(e["done"].get<double>(), last - 1e-9);
        last = e["done"].get<double>();
        EXPECT_EQ(e["total"], 5);
    }
    EXPECT_DOUBLE_EQ(events.back()["done"].get<double>(), 3.0);
    EXPECT_EQ(events.back()["left"], 0);
    for (const auto& e : events) {
        auto offset = static_cast<std::uint64_t>(std::llround((e["done"].get<double>() - 2.0) * 40000.0));
        auto speed = e["speed"].get<std::uint64_t>();
        EXPECT_GT(speed, 0u);
        EXPECT_EQ(e["left"].get<std::uint64_t>(), (40000 - offset) / std::max<std::uint64_t>(speed, 1)) << e.dump();
    }
}

TEST_F(DownloadTest, CancelBeforeStartTouchesNothing) {
    auto spec = spec_for("a.bin", "abc");
    state.download_control.store(2);
    EXPECT_EQ(download(spec), fail(Error::cancel));
    EXPECT_TRUE(platform.requests().empty());
    EXPECT_FALSE(fs::exists(base));
}

// A partial file that a run as another user left behind, which the player can read
// but not write. Root may write any file, so as root the player is another user
// (nobody) running its own download process; otherwise the file lacks write permission.
class ForeignPartialTest : public DownloadTest {
protected:
    static constexpr uid_t kPlayer = 65534;
    const bool as_root = ::geteuid() == 0;

    void SetUp() override {
        if (!as_root) return;
        // The player reaches the deployment, the test CA and the folders.
        for (const fs::path& folder : {dir.path(), platform.ca_file().parent_path()}) {
            fs::permissions(folder, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        }
    }

    void leave_foreign_partial(const fs::path& file) {
        test::write_file(file, std::string(1000, 'x'));
        if (!as_root) fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    }

    void give_folder_to_player(const fs::path& folder, bool writable) {
        if (as_root && writable) {
            ASSERT_EQ(::chown(folder.c_str(), kPlayer, kPlayer), 0);
        }
        if (!as_root && !writable) fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    }

    // The download in a process of the player's; the word it ended with, empty on success.
    std::string download_as_player(const FileSpec& spec) {
        auto deployment_file = platform.write_deployment(dir.path() / "deployment.json");
        fs::permissions(deployment_file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                             fs::perms::others_read);
        std::string record =
            nlohmann::json{{"path", spec.path}, {"url", spec.url}, {"size", spec.size}, {"sha256", *spec.sha256}}.dump();
        std::vector<std::string> args = {KV_DOWNLOAD_CHILD, base.string(), record};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::string env_entry = "KELVARION_DEPLOYMENT=" + deployment_file.string();
        char* envp[] = {env_entry.data(), nullptr};
        auto words = dir.path() / "word.txt";
        int out = ::open(words.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(out, STDERR_FILENO);
            if (as_root && (::setgid(kPlayer) != 0 || ::setuid(kPlayer) != 0)) ::_exit(3);
            ::execve(argv[0], argv.data(), envp);
            ::_exit(4);
        }
        ::close(out);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) return "child failed";
        std::string word = test::read_file(words);
        while (!word.empty() && word.back() == '\n') word.pop_back();
        return WEXITSTATUS(status) == 0 ? "" : word;
    }
};

struct ForeignPartialCase {
    const char* folder;
    bool folder_writable;  // the player may create and remove files in the folder
    std::string_view word;
};

TEST_F(ForeignPartialTest, PartialFileThePlayerCannotWriteStartsOverFromByteZero) {
    const ForeignPartialCase cases[] = {
        {"writable", true, ""},
        {"refusing", false, "storage"},
    };
    auto bytes = test::pattern_bytes(4000);
    platform.route("GET", "/files/a.bin", test::serve_file(bytes));
    for (const auto& c : cases) {
        FileSpec spec{std::string(c.folder) + "/a.bin", test::file_url("/files/a.bin"), bytes.size(),
                      test::sha256_hex(bytes), {}};
        fs::create_directories(target(spec).parent_path());
        leave_foreign_partial(partial(spec));
        give_folder_to_player(target(spec).parent_path(), c.folder_writable);
        platform.clear_records();
        EXPECT_EQ(download_as_player(spec), c.word) << c.folder;
        if (c.word.empty()) {
            EXPECT_TRUE(test::read_file(target(spec)) == bytes) << c.folder;
            EXPECT_FALSE(fs::exists(partial(spec))) << c.folder;
            EXPECT_EQ(ranges_sent("/files/a.bin"), (std::vector<std::optional<std::string>>{std::nullopt})) << c.folder;
        } else {
            EXPECT_FALSE(fs::exists(target(spec))) << c.folder;
        }
        fs::permissions(target(spec).parent_path(), fs::perms::owner_all);
    }
}

struct UrlCase {
    std::string_view url;
    bool allowed;
};

constexpr UrlCase kUrlCases[] = {
    {"https://127.0.0.1/a", true},
    {"https://127.0.0.1:443/a", true},
    {"HTTPS://GITHUB.COM/a", true},
    {"https://maven.fabricmc.net/x/y.jar", true},
    {"https://127.0.0.1:8443/a", false},
    {"http://127.0.0.1/a", false},
    {"http://127.0.0.1:443/a", false},
    {"https://user@127.0.0.1/a", false},
    {"https://:secret@127.0.0.1/a", false},
    {"https://user:secret@127.0.0.1/a", false},
    {"https://github.com.evil.example/a", false},
    {"https://evil.example/a", false},
    {"https://127.0.0.2/a", false},
};

TEST(IsAllowedDownloadUrl, ChecksSchemePortUserAndHost) {
    Deployment d = default_deployment();
    d.download_hosts.front() = "127.0.0.1";
    for (const auto& c : kUrlCases) {
        auto url = parse_url(c.url);
        ASSERT_TRUE(url) << c.url;
        EXPECT_EQ(is_allowed_download_url(*url, d), c.allowed) << c.url;
    }
}

}  // namespace
}  // namespace kv
