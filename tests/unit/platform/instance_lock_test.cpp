/*
 * Checks that one holder at a time gets the lock on a folder, and that it becomes free both when
 * the holder closes it and when the holder's process is killed. Opening and locking are separate
 * steps: open succeeds while another holds the lock, and only try_lock is refused.
 */
#include "platform/instance_lock.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "temp_home.hpp"

namespace {

// The lock belongs to the open file, so a second open in the same process stands in
// for a second instance; a child process checks the release at exit.
TEST(InstanceLock, SecondHolderIsRefusedUntilTheFirstCloses) {
    kv::test::TempDir dir;
    auto first = kv::InstanceLock::open(dir.path());
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->try_lock());
    {
        auto second = kv::InstanceLock::open(dir.path());
        ASSERT_TRUE(second);
        EXPECT_FALSE(second->try_lock());
    }
    first.reset();
    auto third = kv::InstanceLock::open(dir.path());
    ASSERT_TRUE(third);
    EXPECT_TRUE(third->try_lock());
}

TEST(InstanceLock, LockOfAKilledProcessIsTakenAndTheFileKept) {
    kv::test::TempDir dir;
    kv::test::write_file(dir.path() / "instance.lock", "left by an earlier run");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    if (child == 0) {
        auto lock = kv::InstanceLock::open(dir.path());
        char ok = lock && lock->try_lock() ? 1 : 0;
        (void)!write(ready[1], &ok, 1);
        // Keeps the child alive, and with it the lock, until the parent kills it.
        pause();
        _exit(0);
    }
    char ok = 0;
    // Blocks until the child has reported, so the refusal below cannot run ahead of the child's
    // lock.
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 1);
    auto mine = kv::InstanceLock::open(dir.path());
    ASSERT_TRUE(mine);
    EXPECT_FALSE(mine->try_lock());
    kill(child, SIGKILL);
    // Once the child is reaped its descriptors are closed, so the retry on the same object does
    // not race with its exit.
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(mine->try_lock());
    EXPECT_EQ(kv::test::read_file(dir.path() / "instance.lock"), "left by an earlier run");
    close(ready[0]);
    close(ready[1]);
}

TEST(InstanceLock, MissingFolderCannotBeOpened) {
    kv::test::TempDir dir;
    EXPECT_FALSE(kv::InstanceLock::open(dir.path() / "missing"));
}

}  // namespace
