#include "core/atomic_file.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "temp_home.hpp"

namespace kv {
namespace {

std::vector<std::string> temp_files(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        auto name = entry.path().filename().string();
        if (name.starts_with(".tmp")) out.push_back(name);
    }
    return out;
}

TEST(WriteFileAtomic, CreatesTheFolderChainAndReplacesTheTarget) {
    test::TempDir dir;
    auto target = dir.path() / "a" / "b" / "c.json";
    ASSERT_TRUE(write_file_atomic(target, "first"));
    EXPECT_EQ(test::read_file(target), "first");
    ASSERT_TRUE(write_file_atomic(target, "second, longer"));
    EXPECT_EQ(test::read_file(target), "second, longer");
    ASSERT_TRUE(write_file_atomic(target, ""));
    EXPECT_TRUE(std::filesystem::is_regular_file(target));
    EXPECT_EQ(std::filesystem::file_size(target), 0u);
    EXPECT_TRUE(temp_files(target.parent_path()).empty());
}

TEST(WriteFileAtomic, RefusesTargetsWithoutAParentOrWhoseFolderIsAFile) {
    test::TempDir dir;
    EXPECT_EQ(write_file_atomic("/", "x").error(), Error::storage);
    EXPECT_EQ(write_file_atomic("relative-without-folder", "x").error(), Error::storage);
    test::write_file(dir.path() / "file", "x");
    EXPECT_EQ(write_file_atomic(dir.path() / "file" / "child", "x").error(), Error::storage);
}

TEST(WriteFileAtomic, ARenameOntoAFolderFailsAndLeavesNoTemporaryFile) {
    test::TempDir dir;
    std::filesystem::create_directories(dir.path() / "target" / "inside");
    EXPECT_EQ(write_file_atomic(dir.path() / "target", "x").error(), Error::storage);
    EXPECT_TRUE(temp_files(dir.path()).empty());
}

// Permission bits stop nothing for root, so the write is made to fail with a file-size
// limit in a child process: the old content must survive and no ".tmp" file may stay.
TEST(WriteFileAtomic, AFailedWriteKeepsTheOldFileAndRemovesTheTemporaryFile) {
    test::TempDir dir;
    auto target = dir.path() / "settings.json";
    test::write_file(target, "old content");
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        auto result = write_file_atomic(target, std::string(100000, 'x'));
        ::_exit(!result && result.error() == Error::storage ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(test::read_file(target), "old content");
    EXPECT_TRUE(temp_files(dir.path()).empty());
}

}  // namespace
}  // namespace kv
