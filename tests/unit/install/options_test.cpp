/*
 * Runs prepare_options_txt in temporary folders and compares the resulting options.txt byte for
 * byte, along with the copy of the old text in options.pre-kelvarion.txt. A table pairs client,
 * language, fullscreen flag and old text with the expected new text. Further tests feed it input
 * that must be refused and expect a certain error, in several cases also that the old text is
 * untouched and no copy was made. One test runs it twice in the same folder, and the last checks
 * the pack name filter by itself.
 */
#include "install/options.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "fifo.hpp"
#include "temp_home.hpp"

namespace kv {
namespace {

namespace fs = std::filesystem;

// The views are made from plain literals, so a text ends at its first NUL; text with a NUL inside
// needs a std::string, as in PackLineWithANulChangesNothing.
struct OptionsCase {
    std::string_view name;
    std::string_view client;
    std::string_view lang;
    bool fullscreen;
    std::optional<std::string_view> before;  // none: no options file
    std::string_view after;
};

// Lines are joined with LF and the result has none at its end. In the CR LF row the last "\r" has
// no LF behind it, so it stays and "c:3\r" is followed by the joining LF. For aether the pack,
// scale and language lines are taken out and written anew at the end, before fullscreen: with two
// pack lines the later, empty list counts, so "a" is lost and only the aether pack is listed.
// Language "de" gives en_us, while "ru" and "az" have codes of their own.
const OptionsCase kOptionsCases[] = {
    {"aether, no file", "aether", "ru", true, std::nullopt,
     "resourcePacks:[\"vanilla\",\"file/vorthmere-aether.zip\"]\nguiScale:2\nlang:ru_ru\nfullscreen:true"},
    {"industrial, no file", "industrial", "en", false, std::nullopt, "fullscreen:false"},
    {"CR LF becomes LF", "industrial", "en", true, "a:1\r\nb:2\r\n\r\nc:3\r",
     "a:1\nb:2\n\nc:3\r\nfullscreen:true"},
    {"aether keeps a listed pack in place and moves the line", "aether", "az", false,
     "resourcePacks: [ \"file/vorthmere-aether.zip\" , \"x\" ]\nguiScale:3\nlang:ru_ru\nkeep:1\n",
     "keep:1\nresourcePacks:[\"file/vorthmere-aether.zip\",\"x\"]\nguiScale:2\nlang:az_az\nfullscreen:false"},
    {"aether later pack line wins", "aether", "de", true, "resourcePacks:[\"a\"]\nresourcePacks:[]\n",
     "resourcePacks:[\"file/vorthmere-aether.zip\"]\nguiScale:2\nlang:en_us\nfullscreen:true"},
    {"classic drops high contrast in place", "classic", "en", true,
     "a:1\nresourcePacks:[\"vanilla\", \"fabric/My_HIGH_contrast pack\"]\nhighContrast:true\nb:2",
     "a:1\nresourcePacks:[\"vanilla\"]\nb:2\nfullscreen:true"},
    {"classic rewrites compactly and keeps non-ASCII", "classic", "en", true, "resourcePacks: [\"\xC3\xA9\\n\"]",
     "resourcePacks:[\"\xC3\xA9\\n\"]\nfullscreen:true"},
    {"classic without pack line adds none", "classic", "en", false, "guiScale:4\nlang:ru_ru",
     "guiScale:4\nlang:ru_ru\nfullscreen:false"},
    {"industrial copies packs, scale and language", "industrial", "ru", true,
     "resourcePacks:not json\nguiScale:3\nlang:ru_ru\nhighContrast:true",
     "resourcePacks:not json\nguiScale:3\nlang:ru_ru\nhighContrast:true\nfullscreen:true"},
    {"every fullscreen line goes, similar keys stay", "industrial", "en", false,
     "fullscreen:true\nfullscreenResolution:1x1\nincompatibleResourcePacks:[]\nfullscreen:false\nFullscreen:true",
     "fullscreenResolution:1x1\nincompatibleResourcePacks:[]\nFullscreen:true\nfullscreen:false"},
};

TEST(PrepareOptionsTxt, AppliesTheLineRules) {
    for (const auto& c : kOptionsCases) {
        test::TempDir dir;
        auto options = dir.path() / "options.txt";
        if (c.before) test::write_file(options, *c.before);
        ASSERT_TRUE(prepare_options_txt(c.client, dir.path(), c.lang, c.fullscreen)) << c.name;
        EXPECT_EQ(test::read_file(options), c.after) << c.name;
        auto backup = dir.path() / "options.pre-kelvarion.txt";
        if (c.before) {
            // The copy holds the bytes as they were before any rewriting, CR LF included.
            EXPECT_EQ(test::read_file(backup), *c.before) << c.name;
        } else {
            EXPECT_FALSE(fs::exists(backup)) << c.name;
        }
    }
}

// The three lines are a cut-off array, an array holding a number and a bare string. Industrial is
// left out because it copies the pack line unread, as its "not json" row shows.
TEST(PrepareOptionsTxt, BadPackListChangesNothing) {
    for (std::string_view client : {"aether", "classic"}) {
        for (std::string_view line : {"resourcePacks:[\"a\",", "resourcePacks:[1]", "resourcePacks:\"a\""}) {
            test::TempDir dir;
            std::string text = "a:1\n" + std::string(line);
            test::write_file(dir.path() / "options.txt", text);
            EXPECT_EQ(prepare_options_txt(client, dir.path(), "en", true), fail(Error::integrity)) << line;
            EXPECT_EQ(test::read_file(dir.path() / "options.txt"), text);
            EXPECT_FALSE(fs::exists(dir.path() / "options.pre-kelvarion.txt"));
        }
    }
}

TEST(PrepareOptionsTxt, PackLineWithANulChangesNothing) {
    using namespace std::string_literals;
    // The s suffix keeps the bytes after the NUL. A reader that stopped there would see the valid
    // list ["a"] and accept the line.
    const std::string text = "a:1\nresourcePacks:[\"a\"]\0junk\nb:2"s;
    for (std::string_view client : {"aether", "classic"}) {
        test::TempDir dir;
        test::write_file(dir.path() / "options.txt", text);
        EXPECT_EQ(prepare_options_txt(client, dir.path(), "en", true), fail(Error::integrity)) << client;
        EXPECT_EQ(test::read_file(dir.path() / "options.txt"), text);
        EXPECT_FALSE(fs::exists(dir.path() / "options.pre-kelvarion.txt"));
    }
}

// The second run starts from the text the first one wrote. Copying again would replace
// "original:1" with generated lines, and the pack must not be listed twice.
TEST(PrepareOptionsTxt, FirstBackupSurvivesLaterRuns) {
    test::TempDir dir;
    test::write_file(dir.path() / "options.txt", "original:1\n");
    ASSERT_TRUE(prepare_options_txt("aether", dir.path(), "en", true));
    ASSERT_TRUE(prepare_options_txt("aether", dir.path(), "ru", false));
    EXPECT_EQ(test::read_file(dir.path() / "options.pre-kelvarion.txt"), "original:1\n");
    EXPECT_EQ(test::read_file(dir.path() / "options.txt"),
              "original:1\nresourcePacks:[\"vanilla\",\"file/vorthmere-aether.zip\"]\nguiScale:2\nlang:ru_ru\n"
              "fullscreen:false");
}

TEST(PrepareOptionsTxt, UnreadableOrUnsafeFiles) {
    test::TempDir link;
    test::write_file(link.path() / "real.txt", "a:1");
    fs::create_symlink(link.path() / "real.txt", link.path() / "options.txt");
    // A link is refused although its target is a readable file, and the target keeps its text.
    EXPECT_EQ(prepare_options_txt("industrial", link.path(), "en", true), fail(Error::integrity));
    EXPECT_EQ(test::read_file(link.path() / "real.txt"), "a:1");

    test::TempDir latin1;
    // 0xE9 opens a three-byte UTF-8 sequence, but "t" cannot continue one, so the text is not
    // valid UTF-8.
    test::write_file(latin1.path() / "options.txt", "name:\xE9t\xE9");
    EXPECT_EQ(prepare_options_txt("industrial", latin1.path(), "en", true), fail(Error::storage));

    test::TempDir folder;
    fs::create_directories(folder.path() / "options.txt");
    EXPECT_EQ(prepare_options_txt("industrial", folder.path(), "en", true), fail(Error::storage));
}

TEST(PrepareOptionsTxt, AFifoOptionsFileIsStorageAndStaysAsItWas) {
    test::TempDir dir;
    auto options = dir.path() / "options.txt";
    test::make_fifo(options);
    // Opening a FIFO for reading normally blocks until a writer comes, so the call runs under a
    // bound; an empty result means it did not return.
    auto result = test::bounded(options, [&] { return prepare_options_txt("aether", dir.path(), "en", true); });
    ASSERT_TRUE(result) << "waited on the FIFO";
    EXPECT_EQ(*result, fail(Error::storage));
    EXPECT_TRUE(fs::is_fifo(options));
    EXPECT_FALSE(fs::exists(dir.path() / "options.pre-kelvarion.txt"));
}

TEST(KeepPackWithoutHighContrast, FoldsAsciiOnly) {
    EXPECT_FALSE(keep_pack_without_high_contrast("High_Contrast"));
    EXPECT_FALSE(keep_pack_without_high_contrast("xhigh_contrastx"));
    EXPECT_TRUE(keep_pack_without_high_contrast("high-contrast"));
    // The bytes C4 B0 lie outside A to Z and stay as they are, so "high_contrast" does not occur
    // in the name.
    EXPECT_TRUE(keep_pack_without_high_contrast("h\xC4\xB0gh_contrast"));  // dotted capital I stays
}

}  // namespace
}  // namespace kv
