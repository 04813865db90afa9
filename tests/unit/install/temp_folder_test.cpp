/*
 * Checks the life of temporary folders: TempFolder makes one, holds it while in use and removes it
 * when dropped, and remove_unused_temporaries sweeps up those left behind. The sweep has to
 * recognise its entries by name alone and spare a folder that is still locked, be it by its maker
 * or by a child process.
 */
#include "install/temp_folder.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "await_task.hpp"
#include "platform/child_process.hpp"
#include "temp_home.hpp"

namespace kv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(TempFolder, MadeLockedAndRemovedWhenDropped) {
    test::TempDir dir;
    fs::path path;
    {
        auto folder = TempFolder::make(dir.path());
        ASSERT_TRUE(folder);
        path = folder->path();
        EXPECT_EQ(path.parent_path(), dir.path());
        test::write_file(path / "lib/a.so", "so");
        // The folder's name fits the sweep's pattern, so only being in use keeps it.
        remove_unused_temporaries(dir.path());
        EXPECT_TRUE(fs::exists(path / "lib/a.so")) << "in use while its maker holds it";
    }
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(TempFolder::make(dir.path() / "missing").error(), Error::storage);
}

TEST(RemoveUnusedTemporaries, OnlyEntriesOfOurNaming) {
    struct Case {
        std::string name;
        bool folder;
        bool removed;
    };
    // A match is ".tmp" and exactly six ASCII letters or digits, for files and folders alike. The
    // name with C3 A9 also has six bytes after the prefix, so a check of length alone would take
    // it.
    const Case cases[] = {
        {".tmpabc123", true, true},    {".tmpAbC1z9", false, true},   {".tmpzzzzzz", true, true},
        {".tmpabc12", true, false},    {".tmpabc1234", false, false}, {".tmp-bc123", true, false},
        {"x.tmpabc123", false, false}, {".TMPabc123", true, false},   {".tmpab\xc3\xa9" "12", false, false},
        {"java-21.zip.kvpart", false, false}, {"settings.json", false, false},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        if (c.folder) test::write_file(dir.path() / c.name / "inside/file", "x");
        else test::write_file(dir.path() / c.name, "x");
    }
    test::write_file(dir.path() / "elsewhere/kept", "x");
    // "link01" fits the pattern, yet neither the link nor the folder behind it may go.
    fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / ".tmplink01");

    remove_unused_temporaries(dir.path());
    for (const auto& c : cases) EXPECT_EQ(!fs::exists(dir.path() / c.name), c.removed) << c.name;
    EXPECT_TRUE(fs::is_symlink(dir.path() / ".tmplink01")) << "a link is not ours";
    EXPECT_TRUE(fs::exists(dir.path() / "elsewhere/kept"));
    remove_unused_temporaries(dir.path() / "missing");
}

// The game's case: the folder's lock lives on in a child after the maker let go of it
// (a launcher that was killed); the folder goes only once the child has ended.
TEST(RemoveUnusedTemporaries, FolderLockedByAChildStaysUntilTheChildEnds) {
    test::TempDir dir;
    fs::path folder = dir.path() / ".tmpgame01";
    test::write_file(folder / "liblwjgl.so", "native code");
    int lock = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    // A flock belongs to the open file description, which the child shares, so closing the
    // descriptor here does not release it.
    ASSERT_EQ(::flock(lock, LOCK_SH), 0);
    auto child = spawn_process("/bin/sleep", dir.path(), {"1000"}, {}, lock);
    ::close(lock);
    ASSERT_TRUE(child);

    remove_unused_temporaries(dir.path());
    EXPECT_TRUE(fs::exists(folder / "liblwjgl.so"));

    ASSERT_EQ(::kill(child->pid(), SIGKILL), 0);
    Runtime runtime(1);
    // Waiting for the end ensures the child's descriptors are closed, and the lock with them,
    // before the second sweep.
    EXPECT_EQ(test::await_task(runtime, child->wait(), 30s), 128 + SIGKILL);
    remove_unused_temporaries(dir.path());
    EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
}  // namespace kv
