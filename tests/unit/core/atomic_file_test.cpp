/*
 * Checks that a file is replaced as a whole or left as it was, with no temporary file remaining.
 * Successful writes are judged by content and permission bits. Failures are provoked by unusable
 * targets, by a folder in the target's place and by a file-size limit in a child process.
 */
#include "core/atomic_file.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "temp_home.hpp"

namespace kv {
namespace {

// Looks only at direct entries of the folder, so it has to be given the folder that holds the
// target.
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
    // Empty content is a valid write: it leaves an existing file of size 0 and does not remove the
    // target.
    ASSERT_TRUE(write_file_atomic(target, ""));
    EXPECT_TRUE(std::filesystem::is_regular_file(target));
    EXPECT_EQ(std::filesystem::file_size(target), 0u);
    EXPECT_TRUE(temp_files(target.parent_path()).empty());
}

TEST(WriteFileAtomic, RefusesTargetsWithoutAParentOrWhoseFolderIsAFile) {
    test::TempDir dir;
    EXPECT_EQ(write_file_atomic("/", "x").error(), Error::storage);
    // A bare name has an empty parent path, so it is refused and not written to the current
    // directory.
    EXPECT_EQ(write_file_atomic("relative-without-folder", "x").error(), Error::storage);
    test::write_file(dir.path() / "file", "x");
    EXPECT_EQ(write_file_atomic(dir.path() / "file" / "child", "x").error(), Error::storage);
}

TEST(WriteFileAtomic, ARenameOntoAFolderFailsAndLeavesNoTemporaryFile) {
    test::TempDir dir;
    // A file cannot be renamed over a folder, so the failure comes at the last step, when the
    // temporary file has to be cleaned up.
    std::filesystem::create_directories(dir.path() / "target" / "inside");
    EXPECT_EQ(write_file_atomic(dir.path() / "target", "x").error(), Error::storage);
    EXPECT_TRUE(temp_files(dir.path()).empty());
}

mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    // Drops the file type and keeps the permission and set-id bits: 0100644 becomes 0644.
    return info.st_mode & 07777;
}

// Only this test case runs in its process, so the umask may change for its length.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }

private:
    mode_t old_;
};

TEST(WriteFileAtomic, ModeIsTheGivenOneElseTheReplacedFilesElseFollowsTheUmask) {
    struct Case {
        std::optional<mode_t> before;  // none: no file yet
        mode_t umask;
        std::optional<mode_t> given;  // the caller's AtomicWriteOptions::mode
        mode_t after;
    };
    // A replaced file passes on its permissions but not its set-id bits: 06744 becomes 0744. A new
    // file starts from 0666, so umask 027 gives 0640. A given mode wins over both and is not cut
    // by the umask: 0644 stays 0644 under 077.
    const Case cases[] = {
        {0600, 022, std::nullopt, 0600},         {0640, 077, std::nullopt, 0640},
        {0755, 022, std::nullopt, 0755},         {06744, 022, std::nullopt, 0744},
        {std::nullopt, 022, std::nullopt, 0644}, {std::nullopt, 077, std::nullopt, 0600},
        {std::nullopt, 027, std::nullopt, 0640}, {0600, 022, 0755, 0755},
        {std::nullopt, 077, 0644, 0644},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        auto target = dir.path() / "state.json";
        if (c.before) {
            test::write_file(target, "old");
            // Set with chmod because, unlike the mode of a newly created file, it is not reduced
            // by the umask.
            ASSERT_EQ(::chmod(target.c_str(), *c.before), 0);
        }
        ScopedUmask mask(c.umask);
        ASSERT_TRUE(write_file_atomic(target, "new", {.mode = c.given}));
        EXPECT_EQ(test::read_file(target), "new");
        EXPECT_EQ(mode_of(target), c.after) << std::oct << "before " << c.before.value_or(0) << ", umask " << c.umask;
    }
}

// Permission bits stop nothing for root, so the write is made to fail with a file-size
// limit in a child process: the old content must survive and no ".tmp" file may stay.
TEST(WriteFileAtomic, AFailedWriteKeepsTheOldFileAndRemovesTheTemporaryFile) {
    test::TempDir dir;
    auto target = dir.path() / "settings.json";
    test::write_file(target, "old content");
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child has to leave through _exit: a normal return would run the destructor of dir and
    // delete the folder the parent still checks.
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // Going past the limit raises SIGXFSZ, which would kill the child; with the signal
        // ignored, the write returns an error instead. The 100000 bytes written below are far over
        // 4096.
        rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        auto result = write_file_atomic(target, std::string(100000, 'x'));
        ::_exit(!result && result.error() == Error::storage ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code to read, so this is checked first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(test::read_file(target), "old content");
    EXPECT_TRUE(temp_files(dir.path()).empty());
}

}  // namespace
}  // namespace kv
