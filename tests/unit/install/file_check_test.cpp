/*
 * Checks how a file is digested and compared with the size and digest in a FileSpec. sha256_file
 * gives the digest or a storage error, while for file_matches_spec a missing file is simply a
 * mismatch. Folders, links and FIFOs are tried as well as regular files, the FIFO under a time
 * bound because opening one can block.
 */
#include "install/file_check.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "fake_files.hpp"
#include "fifo.hpp"
#include "temp_home.hpp"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Fixed digests of "abc" and of empty input, so these checks do not depend on a second hash
// routine.
constexpr std::string_view kAbcSha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr std::string_view kAbcSha1 = "a9993e364706816aba3e25717850c26c9cd0d89d";
constexpr std::string_view kEmptySha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(Sha256File, DigestsAcrossBlockBoundaries) {
    test::TempDir dir;
    test::write_file(dir.path() / "abc", "abc");
    EXPECT_EQ(sha256_file(dir.path() / "abc"), std::string(kAbcSha256));
    test::write_file(dir.path() / "empty", "");
    EXPECT_EQ(sha256_file(dir.path() / "empty"), std::string(kEmptySha256));
    // One byte past a 65,536-byte block: "a" repeated, compared with a one-shot digest.
    std::string big(65537, 'a');
    // A read loop that dropped its short last block would digest 65,536 bytes and miss the one
    // left over.
    test::write_file(dir.path() / "big", big);
    EXPECT_EQ(sha256_file(dir.path() / "big"), test::sha256_hex(big));
    EXPECT_EQ(sha256_file(dir.path() / "missing"), fail(Error::storage));
    EXPECT_EQ(sha256_file(dir.path()), fail(Error::storage)) << "a folder cannot be read";
}

struct MatchCase {
    std::string_view name;
    FileSpec spec;
    bool matches;
};

TEST(FileMatchesSpec, ComparesSizeThenDigestText) {
    test::TempDir dir;
    auto file = dir.path() / "abc";
    test::write_file(file, "abc");
    std::string upper(kAbcSha256);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // A SHA-256 in the spec decides alone, so a right SHA-1 does not rescue a wrong one; SHA-1
    // counts when no SHA-256 is given. Without a digest a right size is not enough, and digest
    // text is compared with its case.
    const MatchCase cases[] = {
        {"sha256", {.size = 3, .sha256 = std::string(kAbcSha256)}, true},
        {"sha1 alone", {.size = 3, .sha1 = std::string(kAbcSha1)}, true},
        {"wrong sha256, right sha1", {.size = 3, .sha256 = std::string(64, '0'), .sha1 = std::string(kAbcSha1)}, false},
        {"upper-case digest", {.size = 3, .sha256 = upper}, false},
        {"no digest", {.size = 3}, false},
        {"wrong size", {.size = 4, .sha256 = std::string(kAbcSha256)}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(file_matches_spec(c.spec, file), c.matches) << c.name;

    FileSpec right{.size = 3, .sha256 = std::string(kAbcSha256)};
    fs::create_symlink(file, dir.path() / "link");
    EXPECT_FALSE(file_matches_spec(right, dir.path() / "link")) << "a link never matches";
    EXPECT_FALSE(file_matches_spec(right, dir.path() / "missing"));
    // The spec for an empty file is refused on a folder and accepted on a real empty file below,
    // so the kind of entry decides.
    EXPECT_FALSE(file_matches_spec(FileSpec{.size = 0, .sha256 = std::string(kEmptySha256)}, dir.path()));

    test::write_file(dir.path() / "empty", "");
    EXPECT_TRUE(file_matches_spec(FileSpec{.size = 0, .sha256 = std::string(kEmptySha256)}, dir.path() / "empty"));
}

TEST(FileDigests, AFifoIsNoFileAndIsNotWaitedOn) {
    test::TempDir dir;
    auto pipe = dir.path() / "pipe";
    test::make_fifo(pipe);
    // A FIFO reports a size of 0, so a spec of size 0 gets past a bare size comparison and the
    // kind of file has to decide.
    FileSpec spec{.size = 0, .sha256 = std::string(kEmptySha256)};
    auto digest = test::bounded(pipe, [&] { return sha256_file(pipe); });
    ASSERT_TRUE(digest) << "sha256_file waited";
    EXPECT_EQ(*digest, fail(Error::storage));
    auto matches = test::bounded(pipe, [&] { return file_matches_spec(spec, pipe); });
    ASSERT_TRUE(matches) << "file_matches_spec waited";
    EXPECT_FALSE(*matches);
    auto prefix = test::bounded(pipe, [&] { return RunningDigest(spec).add_file_prefix(pipe, 3); });
    ASSERT_TRUE(prefix) << "add_file_prefix waited";
    EXPECT_FALSE(*prefix);
}

}  // namespace
}  // namespace kv
