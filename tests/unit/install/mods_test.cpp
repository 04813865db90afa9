/*
 * Checks which contents of a mods folder verify_mods_dir accepts. Each test builds a folder,
 * passes the set of placed files and compares the result; the table test also confirms that the
 * check deletes nothing.
 */
#include "install/mods.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "temp_home.hpp"

namespace kv {
namespace {

namespace fs = std::filesystem;

struct ModsCase {
    std::string_view name;
    std::vector<std::string_view> files;   // created below "mods"
    std::vector<std::string_view> placed;  // relative to "mods"
    std::optional<Error> expected;
};

const ModsCase kModsCases[] = {
    {"empty folder", {}, {}, std::nullopt},
    {"harmless names", {"readme.txt", "a.jar.disabled", ".jar", "noext", "dot."}, {}, std::nullopt},
    {"stray jar", {"stray.jar"}, {}, Error::mods},
    {"stray zip with no game files", {"pack.zip"}, {}, Error::mods},
    {"capital extension", {"A.JAR"}, {}, Error::mods},
    {"mixed case zip", {"b.Zip"}, {}, Error::mods},
    {"placed jar", {"fabric.jar"}, {"fabric.jar"}, std::nullopt},
    {"placed in subfolder", {"sub/x.jar", "sub/empty/"}, {"sub/x.jar"}, std::nullopt},
    {"stray in subfolder", {"sub/x.jar"}, {}, Error::mods},
    {"case differs from placed", {"Fabric.jar"}, {"fabric.jar"}, Error::mods},
};

TEST(VerifyModsDir, AdmitsOnlyPlacedArchives) {
    for (const auto& c : kModsCases) {
        test::TempDir dir;
        auto mods = dir.path() / "mods";
        fs::create_directories(mods);
        for (auto f : c.files) {
            // A trailing slash in the table asks for an empty folder instead of a file.
            if (f.ends_with('/')) {
                fs::create_directories(mods / f);
            } else {
                test::write_file(mods / f, "x");
            }
        }
        PlacedFiles placed;
        // Placed paths carry the mods folder in front, in the same form as the folder passed to
        // the check.
        for (auto p : c.placed) placed.insert(mods / p);
        auto result = verify_mods_dir(mods, placed);
        if (c.expected) {
            EXPECT_EQ(result, fail(*c.expected)) << c.name;
        } else {
            EXPECT_TRUE(result) << c.name;
        }
        for (auto f : c.files) EXPECT_TRUE(fs::exists(mods / f)) << "nothing is removed: " << c.name;
    }
}

TEST(VerifyModsDir, MissingFolderPasses) {
    test::TempDir dir;
    EXPECT_TRUE(verify_mods_dir(dir.path() / "mods", {}));
    fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
    EXPECT_TRUE(verify_mods_dir(dir.path() / "dangling", {})) << "a link to nothing is nothing to check";
}

TEST(VerifyModsDir, RefusesLinksAnywhere) {
    test::TempDir dir;
    auto real = dir.path() / "elsewhere";
    fs::create_directories(real);
    fs::create_directory_symlink(real, dir.path() / "mods");
    EXPECT_EQ(verify_mods_dir(dir.path() / "mods", {}), fail(Error::mods));

    test::TempDir inner;
    auto mods = inner.path() / "mods";
    test::write_file(inner.path() / "notes.txt", "text");
    fs::create_directories(mods / "sub");
    // The target is a plain text file, so the refusal comes from the link itself and not from an
    // archive name.
    fs::create_symlink(inner.path() / "notes.txt", mods / "sub/notes-link.txt");
    EXPECT_EQ(verify_mods_dir(mods, {}), fail(Error::mods));
    EXPECT_TRUE(fs::is_symlink(mods / "sub/notes-link.txt"));
}

TEST(VerifyModsDir, FileInPlaceOfFolderIsStorage) {
    test::TempDir dir;
    test::write_file(dir.path() / "mods", "not a folder");
    // A path that cannot be listed as a folder is a storage error, kept apart from the mods error
    // for refused contents.
    EXPECT_EQ(verify_mods_dir(dir.path() / "mods", {}), fail(Error::storage));
}

}  // namespace
}  // namespace kv
