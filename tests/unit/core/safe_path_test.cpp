/*
 * Checks how a relative path is joined to a base folder. The text rules come first in a table,
 * then the links already on disk, which matter from the first segment below the base onwards. A
 * refusal is reported as an integrity error, and a join leaves the disk as it was.
 */
#include "core/safe_path.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "temp_home.hpp"

namespace kv {
namespace {

struct JoinCase {
    std::string_view relative;
    bool ok;
};

// Device names are compared without case and up to the first dot, so "aux.tar.gz" is refused as
// "aux", while "COM10" passes because a single digit makes the reserved name. Blanks before the
// dot do not hide the name. "\xC0\xAF" is an overlong form of "/" and not valid UTF-8. Split
// literals keep a following letter out of the hex escape.
constexpr JoinCase kJoinCases[] = {
    {"a/b.txt", true}, {"COM10", true}, {"CONX", true}, {"LPT", true}, {"com\xC3\xA9", true},
    {".hidden", true}, {"a.b.c", true}, {"x y", true}, {"\xD0\xB8\xD0\xB3\xD1\x80\xD0\xB0", true},
    {"", false}, {"/a", false}, {"a//b", false}, {"a/", false}, {"..", false}, {".", false},
    {"a/./b", false}, {"name.", false}, {"name ", false}, {"C:x", false}, {"a\\b", false},
    {"a\tb", false}, {"a\xC2\x85" "b", false}, {"a\x7F", false}, {std::string_view("a\0b", 3), false},
    {"con", false}, {"Con.txt", false}, {"aux.tar.gz", false}, {"CONIN$", false}, {"conout$.log", false},
    {"COM1", false}, {"lpt9.dat", false}, {"com0", false}, {"nul", false}, {"PRN", false},
    {"CON\xC2\xA0.txt", false}, {"con .txt", false}, {"a/b/con", false},
    {"\xFF", false}, {"\xC0\xAF", false},
};

TEST(SafeJoin, AppliesEverySegmentRule) {
    test::TempDir base;
    for (const auto& c : kJoinCases) {
        auto joined = safe_join(base.path(), c.relative);
        EXPECT_EQ(joined.has_value(), c.ok) << "relative: " << c.relative;
        if (!joined) {
            EXPECT_EQ(joined.error(), Error::integrity);
        }
    }
}

TEST(SafeJoin, AppendsSegmentsBelowBase) {
    test::TempDir base;
    auto joined = safe_join(base.path(), "a/b.txt");
    ASSERT_TRUE(joined);
    EXPECT_EQ(*joined, base.path() / "a" / "b.txt");
}

TEST(SafeJoin, RefusesAnyLinkOnTheWayButNotBaseItself) {
    test::TempDir dir;
    auto base = dir.path() / "base";
    std::filesystem::create_directories(base);
    // The link leads above base, so following it would leave the folder; "a/b" is refused for its
    // first segment although its last is missing.
    std::filesystem::create_directory_symlink(dir.path(), base / "a");
    EXPECT_EQ(safe_join(base, "a").error(), Error::integrity);
    EXPECT_EQ(safe_join(base, "a/b").error(), Error::integrity);
    // A dangling link is still a link.
    std::filesystem::create_symlink(dir.path() / "missing", base / "dangling");
    EXPECT_EQ(safe_join(base, "dangling").error(), Error::integrity);
    // Missing entries are no links.
    EXPECT_TRUE(safe_join(base, "c/d"));
    // Base itself may be a link.
    std::filesystem::create_directory_symlink(base, dir.path() / "linked-base");
    EXPECT_TRUE(safe_join(dir.path() / "linked-base", "c"));
}

TEST(SafeJoin, WritesNothing) {
    test::TempDir base;
    ASSERT_TRUE(safe_join(base.path(), "a/b/c"));
    EXPECT_TRUE(std::filesystem::is_empty(base.path()));
}

}  // namespace
}  // namespace kv
