/*
 * Runs prepare_game_files against throwaway client and game folders and checks what it leaves on
 * disk or which error it returns. A test fills a Folders object through game_file() or by writing
 * files directly, calls run(), then reads the game folder back. Setup has to come before run(),
 * because run() hands over the manifest and both folders as they stand at that moment. The default
 * server is industrial, which brings in the IGW steps; tests that should stay clear of them name
 * classic or aether.
 */
#include "install/game_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "fake_files.hpp"
#include "fifo.hpp"
#include "temp_home.hpp"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Stands in for the invalid mod build. The fixture hashes these 167 bytes into its deployment, so
// a jar with exactly this content matches the digest.
const std::string kInvalidIgw(167, 'i');

// Member order matters: client and game are initialised from dir.path(), so dir must stay declared
// before them.
struct Folders {
    test::TempDir dir;
    fs::path client = dir.path() / "clients/industrial";
    fs::path game = dir.path() / "game/industrial";
    Deployment deployment = [] {
        Deployment d = default_deployment();
        d.igw_invalid_sha256 = test::sha256_hex(kInvalidIgw);
        return d;
    }();
    Manifest manifest;

    explicit Folders(std::string server = "industrial") { manifest.server = std::move(server); }

    // A downloaded file in the client folder that the manifest places in the game folder.
    void game_file(const std::string& path, std::string_view contents) {
        // Size and digest are taken from the same bytes that are written, so the record matches at
        // first. A test that wants a mismatch must change the file after this call.
        test::write_file(client / path, contents);
        manifest.files.push_back(FileSpec{path, "https://x/" + path, contents.size(), test::sha256_hex(contents), {}});
        manifest.game_files.push_back(path);
    }
    Result<void> run() { return prepare_game_files(manifest, client, game, deployment); }
};

struct Stamp {
    std::string bytes;
    timespec mtime;
};

// Maps each path below root, but not root itself, to its content and modification time. Folders
// get empty bytes, yet their time still shows an entry added or removed inside them. lstat reads a
// link's own time, not its target's.
std::map<fs::path, Stamp> snapshot(const fs::path& root) {
    std::map<fs::path, Stamp> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        struct stat info {};
        ::lstat(e.path().c_str(), &info);
        out[e.path()] = {e.is_regular_file() ? test::read_file(e.path()) : std::string(), info.st_mtim};
    }
    return out;
}

TEST(PrepareGameFiles, MatchingGameFolderIsLeftExactlyAsItWas) {
    Folders f("classic");
    f.game_file("game/config/a.cfg", "a=1\n");
    f.game_file("game/mods/fabric.jar", "jar bytes");
    ASSERT_TRUE(f.run());
    // Back-date everything so a rewrite within the same clock tick would still show.
    for (const auto& e : fs::recursive_directory_iterator(f.game)) {
        fs::last_write_time(e.path(), fs::file_time_type::clock::now() - std::chrono::hours(24));
    }
    auto before = snapshot(f.game);
    ASSERT_TRUE(f.run());
    auto after = snapshot(f.game);
    // Equal counts plus the loop below also catch a path that vanished: after[path] would then
    // create an empty stamp whose zero time cannot match the back-dated one.
    ASSERT_EQ(before.size(), after.size());
    for (const auto& [path, stamp] : before) {
        EXPECT_EQ(after[path].bytes, stamp.bytes) << path;
        EXPECT_EQ(after[path].mtime.tv_sec, stamp.mtime.tv_sec) << path;
        EXPECT_EQ(after[path].mtime.tv_nsec, stamp.mtime.tv_nsec) << path;
    }
}

TEST(PrepareGameFiles, RestoresEditedFilesAndMakesPlayerFolders) {
    Folders f("aether");
    f.game_file("game/config/a.cfg", "a=1\n");
    // The game/ prefix of the manifest path is dropped on placing, so game/config/a.cfg lands in
    // config/a.cfg below the game folder, over this edited copy.
    test::write_file(f.game / "config/a.cfg", "edited by the player");
    ASSERT_TRUE(f.run());
    EXPECT_EQ(test::read_file(f.game / "config/a.cfg"), "a=1\n");
    for (auto name : {"logs", "shaderpacks", "resourcepacks"}) EXPECT_TRUE(fs::is_directory(f.game / name)) << name;
    EXPECT_FALSE(fs::exists(f.game / "config/IGWMod.cfg")) << "only industrial has the IGW step";

    // With no game files listed and no game folder on disk yet, the player folders are still
    // created.
    Folders none("classic");
    ASSERT_TRUE(none.run());
    EXPECT_TRUE(fs::is_directory(none.game / "resourcepacks"));
}

TEST(PrepareGameFiles, RefusesBadGameFileEntries) {
    struct Case {
        std::string_view name;
        std::function<void(Folders&)> setup;
        Error expected;
    };
    const Case cases[] = {
        {"no game/ prefix", [](Folders& f) { f.game_file("config/a.cfg", "x"); }, Error::integrity},
        {"parent segment", [](Folders& f) { f.game_file("game/../escape.txt", "x"); }, Error::integrity},
        {"no record", [](Folders& f) { f.manifest.game_files.push_back("game/unlisted"); }, Error::integrity},
        {"source does not match its record",
         [](Folders& f) {
             // Both texts are five bytes long, so the size still agrees with the record and just
             // the digest tells them apart.
             f.game_file("game/a.txt", "right");
             test::write_file(f.client / "game/a.txt", "wrong");
         },
         Error::integrity},
        {"source missing",
         [](Folders& f) {
             f.game_file("game/a.txt", "right");
             fs::remove(f.client / "game/a.txt");
         },
         Error::storage},
        {"config folder is a link",
         [](Folders& f) {
             // The link leads out of the game folder. Placing a.cfg through it would leave a file
             // in elsewhere, which the loop below checks for.
             f.game_file("game/config/a.cfg", "x");
             fs::create_directories(f.game);
             fs::create_directories(f.dir.path() / "elsewhere");
             fs::create_directory_symlink(f.dir.path() / "elsewhere", f.game / "config");
         },
         Error::integrity},
        {"stray mod", [](Folders& f) { test::write_file(f.game / "mods/stray.jar", "x"); }, Error::mods},
    };
    for (const auto& c : cases) {
        Folders f;
        c.setup(f);
        EXPECT_EQ(f.run(), fail(c.expected)) << c.name;
        // Without its game/ prefix the entry reads ../escape.txt, and from game/industrial that
        // leads to game/escape.txt.
        EXPECT_FALSE(fs::exists(f.dir.path() / "game/escape.txt")) << c.name;
        auto elsewhere = f.dir.path() / "elsewhere";
        EXPECT_TRUE(!fs::exists(elsewhere) || fs::is_empty(elsewhere)) << "nothing written through a link: " << c.name;
    }
}

// The client folder's copy is read whole before it is placed; a FIFO there must not
// hold the launch.
TEST(PrepareGameFiles, AFifoAsTheSourceIsStorage) {
    Folders f("classic");
    f.game_file("game/config/a.cfg", "a=1\n");
    auto source = f.client / "game/config/a.cfg";
    fs::remove(source);
    test::make_fifo(source);
    // The outer result is empty when run() did not come back in time; the inner one is what run()
    // returned. Hence the check before the dereference.
    auto result = test::bounded(source, [&] { return f.run(); });
    ASSERT_TRUE(result) << "waited on the FIFO";
    EXPECT_EQ(*result, fail(Error::storage));
    EXPECT_FALSE(fs::exists(f.game / "config/a.cfg"));
}

TEST(PrepareGameFiles, MovesOnlyTheKnownInvalidIgwBuild) {
    Folders f;
    test::write_file(f.game / "mods/IGW-Mod.jar", kInvalidIgw);
    // Success shows the order of steps: the jar is moved aside before the mods check, which would
    // otherwise refuse it as a stray archive.
    ASSERT_TRUE(f.run());
    EXPECT_FALSE(fs::exists(f.game / "mods/IGW-Mod.jar"));
    EXPECT_EQ(test::read_file(f.game / "kelvarion-backup/IGW-Mod.jar.invalid"), kInvalidIgw);

    // Once a copy was moved aside, a new copy stays (and the mods check refuses it).
    test::write_file(f.game / "mods/IGW-Mod.jar", kInvalidIgw);
    EXPECT_EQ(f.run(), fail(Error::mods));
    EXPECT_EQ(test::read_file(f.game / "mods/IGW-Mod.jar"), kInvalidIgw);

    // Two near misses: one byte shorter with the same letter, and the same length with another
    // letter. Neither has the known digest, so neither is moved.
    for (std::string other : {std::string(166, 'i'), std::string(167, 'j')}) {
        Folders g;
        test::write_file(g.game / "mods/IGW-Mod.jar", other);
        EXPECT_EQ(g.run(), fail(Error::mods)) << "left in place for the mods check";
        EXPECT_EQ(test::read_file(g.game / "mods/IGW-Mod.jar"), other);
        EXPECT_FALSE(fs::exists(g.game / "kelvarion-backup/IGW-Mod.jar.invalid"));
    }
}

TEST(PrepareGameFiles, SwitchesOffTheIgwNotification) {
    Folders fresh;
    ASSERT_TRUE(fresh.run());
    EXPECT_EQ(test::read_file(fresh.game / "config/IGWMod.cfg"),
              "general {\n    B:enable_missing_notification=false\n}\n");
    // The three lines take 10, 40 and 2 bytes, line feeds included, which makes 52.
    EXPECT_EQ(test::read_file(fresh.game / "config/IGWMod.cfg").size(), 52u);

    Folders twice;
    std::string original = "a\nB:enable_missing_notification=true\nB:enable_missing_notification=true\n";
    test::write_file(twice.game / "config/IGWMod.cfg", original);
    ASSERT_TRUE(twice.run());
    EXPECT_EQ(test::read_file(twice.game / "config/IGWMod.cfg"),
              "a\nB:enable_missing_notification=false\nB:enable_missing_notification=false\n");
    EXPECT_EQ(test::read_file(twice.game / "kelvarion-backup/IGWMod.cfg"), original);
    // A second change must not replace the backup, which still holds the player's first text. This
    // input also lacks a final line feed, and none is added.
    test::write_file(twice.game / "config/IGWMod.cfg", "B:enable_missing_notification=true");
    ASSERT_TRUE(twice.run());
    EXPECT_EQ(test::read_file(twice.game / "config/IGWMod.cfg"), "B:enable_missing_notification=false");
    EXPECT_EQ(test::read_file(twice.game / "kelvarion-backup/IGWMod.cfg"), original) << "first backup kept";

    Folders off;
    test::write_file(off.game / "config/IGWMod.cfg", "B:enable_missing_notification=false\n");
    // Back-dated by an hour so that a rewrite with identical text would still change the time.
    fs::last_write_time(off.game / "config/IGWMod.cfg", fs::file_time_type::clock::now() - std::chrono::hours(1));
    auto stamp = fs::last_write_time(off.game / "config/IGWMod.cfg");
    ASSERT_TRUE(off.run());
    EXPECT_EQ(fs::last_write_time(off.game / "config/IGWMod.cfg"), stamp) << "not rewritten";
    EXPECT_FALSE(fs::exists(off.game / "kelvarion-backup"));
}

TEST(PrepareGameFiles, ManifestSuppliedIgwModIsLeftToTheManifest) {
    Folders f;
    // The jar has the invalid digest, but the manifest lists it. It therefore stays, passes the
    // mods check as a placed file, and the config keeps its true setting.
    f.game_file("game/mods/IGW-Mod.jar", kInvalidIgw);
    test::write_file(f.game / "config/IGWMod.cfg", "B:enable_missing_notification=true");
    ASSERT_TRUE(f.run());
    EXPECT_EQ(test::read_file(f.game / "mods/IGW-Mod.jar"), kInvalidIgw);
    EXPECT_EQ(test::read_file(f.game / "config/IGWMod.cfg"), "B:enable_missing_notification=true");
}

TEST(DisableIgwMissingNotification, ReplacesWithoutOverlap) {
    // The search goes on after the replaced text, so the second true stays. Text without the
    // setting comes back unchanged; nothing is appended.
    EXPECT_EQ(disable_igw_missing_notification("B:enable_missing_notification=truetrue"),
              "B:enable_missing_notification=falsetrue");
    EXPECT_EQ(disable_igw_missing_notification("x"), "x");
}

}  // namespace
}  // namespace kv
