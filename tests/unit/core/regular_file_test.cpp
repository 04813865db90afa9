/*
 * Runs the file reader against the kinds of thing a path may name, once following links and once
 * refusing them. A case fills a fresh folder that already holds a FIFO, and the read runs inside a
 * time-bounded helper, so a reader that blocks shows as a failed test. The last test covers the
 * byte limit.
 */
#include "core/regular_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "fifo.hpp"
#include "temp_home.hpp"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Every case's folder holds a FIFO "pipe"; `make` adds "file" beside it.
struct KindCase {
    std::string_view name;
    std::string_view read;
    std::function<void(const fs::path& folder)> make;
    std::optional<std::string> follow;  // the bytes read, or nothing for "storage"
    // Differs from follow just in the link to a regular file; the other kinds give the same result
    // under both rules.
    std::optional<std::string> refuse;
};

TEST(ReadRegularFile, ReadsOnlyRegularFilesAndNeverWaits) {
    // /dev/zero never reports an end, so a reader that skipped the kind check would have no last
    // byte to stop at.
    const KindCase cases[] = {
        {"regular", "file", [](const fs::path& f) { test::write_file(f / "file", "abc"); }, "abc", "abc"},
        {"empty", "file", [](const fs::path& f) { test::write_file(f / "file", ""); }, "", ""},
        {"missing", "file", [](const fs::path&) {}, std::nullopt, std::nullopt},
        {"folder", "file", [](const fs::path& f) { fs::create_directories(f / "file"); }, std::nullopt,
         std::nullopt},
        {"FIFO", "pipe", [](const fs::path&) {}, std::nullopt, std::nullopt},
        {"device", "file", [](const fs::path& f) { fs::create_symlink("/dev/zero", f / "file"); }, std::nullopt,
         std::nullopt},
        {"link to a file", "file",
         [](const fs::path& f) {
             test::write_file(f / "real", "linked");
             fs::create_symlink(f / "real", f / "file");
         },
         "linked", std::nullopt},
        {"link to the FIFO", "file", [](const fs::path& f) { fs::create_symlink(f / "pipe", f / "file"); },
         std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        test::make_fifo(dir.path() / "pipe");
        c.make(dir.path());
        for (auto [links, expected] : {std::pair{LinkRule::follow, c.follow}, std::pair{LinkRule::refuse, c.refuse}}) {
            auto read = test::bounded(dir.path() / "pipe", [&] { return read_regular_file(dir.path() / c.read, links); });
            // An empty outer optional means the helper gave up waiting; the read's own result lies
            // inside it.
            ASSERT_TRUE(read) << c.name << ": still waiting";
            if (expected) {
                EXPECT_EQ(*read, *expected) << c.name;
            } else {
                EXPECT_EQ(*read, fail(Error::storage)) << c.name;
            }
        }
    }
}

TEST(ReadRegularFile, StopsAtTheLimit) {
    test::TempDir dir;
    test::write_file(dir.path() / "big", std::string(200000, 'x'));
    // Reaching the limit is no error: the first 97 of 200,000 bytes come back as a success.
    EXPECT_EQ(read_regular_file(dir.path() / "big", LinkRule::follow, 97), std::string(97, 'x'));
    EXPECT_EQ(read_regular_file(dir.path() / "big")->size(), 200000u);
}

}  // namespace
}  // namespace kv
