/*
 * Starts real programs through spawn_process and checks what reaches them and what comes back:
 * arguments, environment, working folder, descriptors and exit code. The shell scripts report
 * either through a file in the working folder or through their exit code, which wait_on fetches by
 * running child.wait() on a Runtime.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>

#include "platform/child_process.hpp"
#include "runtime/runtime.hpp"
#include "temp_home.hpp"

namespace kv {
namespace {

namespace fs = std::filesystem;

Result<int> wait_on(Runtime& runtime, ChildProcess& child) {
    std::promise<Result<int>> done;
    auto future = done.get_future();
    asio::co_spawn(runtime.context(), child.wait(),
                   [&done](std::exception_ptr, Result<int> code) { done.set_value(code); });
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "child did not end";
        // Returning instead would destroy the promise while the completion handler still refers to
        // it.
        std::abort();
    }
    return future.get();
}

// The child's whole environment; PATH has to be in it for the shell to find env and sort.
const std::vector<std::string> kEnv = {"KV_ONE=1", "KV_TWO=two words", "PATH=/usr/bin:/bin"};

TEST(ChildProcess, RunsInItsFolderWithExactlyItsArgumentsAndEnvironment) {
    test::TempDir dir;
    fs::create_directories(dir.path() / "work");
    // The script writes what it received, then ends with the code of its first argument.
    std::string script =
        "pwd > out.txt; printf '[%s]' \"$0\" \"$@\" >> out.txt; echo >> out.txt; env | sort >> out.txt; exit \"$1\"";
    // With -c, the word after the script becomes $0, so "kv-sh" is $0 and "3" is $1, the exit
    // code.
    auto child = spawn_process("/bin/sh", dir.path() / "work",
                               {"-c", script, "kv-sh", "3", "with space", "", "ä;\"q\""}, kEnv);
    ASSERT_TRUE(child.has_value());
    Runtime runtime(1);
    EXPECT_EQ(wait_on(runtime, *child).value(), 3);

    std::string out = test::read_file(dir.path() / "work/out.txt");
    std::string expected_dir = fs::canonical(dir.path() / "work").native();
    // printf repeats its format for each argument, so the empty one shows as []. PWD is not in
    // kEnv; the shell adds it.
    EXPECT_EQ(out, expected_dir + "\n[kv-sh][3][with space][][ä;\"q\"]\nKV_ONE=1\nKV_TWO=two words\nPATH=/usr/bin:/bin\n"
                   "PWD=" + expected_dir + "\n");
}

TEST(ChildProcess, ExitCodesAndSignalsComeBack) {
    struct Case {
        std::string script;
        int code;
    };
    // A child ended by a signal reports 128 plus its number, so signal 9 gives 137.
    const Case kCases[] = {{"exit 0", 0}, {"exit 1", 1}, {"exit 255", 255}, {"kill -9 $$", 128 + 9}};
    Runtime runtime(1);
    test::TempDir dir;
    for (const auto& c : kCases) {
        auto child = spawn_process("/bin/sh", dir.path(), {"-c", c.script}, kEnv);
        ASSERT_TRUE(child.has_value()) << c.script;
        EXPECT_EQ(wait_on(runtime, *child).value(), c.code) << c.script;
    }
}

TEST(ChildProcess, UnstartableIsLaunch) {
    test::TempDir dir;
    test::write_file(dir.path() / "not-executable", "#!/bin/sh\nexit 0\n");
    struct Case {
        fs::path program;
        fs::path folder;
    };
    const Case kCases[] = {
        {dir.path() / "missing", dir.path()},
        {dir.path() / "not-executable", dir.path()},
        {"/bin/sh", dir.path() / "no-such-folder"},
    };
    for (const auto& c : kCases) {
        auto child = spawn_process(c.program, c.folder, {"-c", "exit 0"}, kEnv);
        ASSERT_FALSE(child.has_value()) << c.program << " in " << c.folder;
        // The failure comes from spawn_process itself, not as an exit code of a started child.
        EXPECT_EQ(child.error(), Error::launch);
    }
}

TEST(ChildProcess, InheritsNoDescriptorBeyondTheStandardStreams) {
    test::TempDir dir;
    int inheritable = ::open(dir.path().c_str(), O_RDONLY);  // deliberately without O_CLOEXEC
    ASSERT_GE(inheritable, 3);
    // Exit code 7 means the descriptor is open in the child. It stays open here until after the
    // spawn, so it could be inherited.
    std::string script = "test -e /proc/self/fd/" + std::to_string(inheritable) + " && exit 7; exit 0";
    auto child = spawn_process("/bin/sh", dir.path(), {"-c", script}, kEnv);
    ::close(inheritable);
    ASSERT_TRUE(child.has_value());
    Runtime runtime(1);
    EXPECT_EQ(wait_on(runtime, *child).value(), 0);
}

}  // namespace
}  // namespace kv
