/*
 * Exercises the show signal from both ends: a ShowListener bound to a socket path, and
 * send_show_signal, which wakes it. The first tests pass explicit paths and cover merging,
 * exclusive binding, lost signals, foreign senders and leftover sockets. The later ones cover how
 * show_signal_path picks the folder from XDG_RUNTIME_DIR or the storage folder, and the last test
 * runs bind and send without a path, so both have to arrive at the same one.
 */
#include "platform/show_signal.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "squatter.hpp"
#include "temp_home.hpp"

namespace {

using namespace std::chrono_literals;
using Wake = kv::ShowListener::Wake;
using kv::test::kNobody;
using kv::test::ScopedEnv;
using kv::test::Squatter;
using kv::test::TempDir;
using kv::test::TempHome;

// A socket of the test's own in a private folder, so tests and a running program
// never meet.
std::filesystem::path test_name() {
    // Static, so one folder serves the whole process, while the counter gives each call a fresh
    // path: show.1, then show.2. No test meets a socket that another one left.
    static TempDir folder;
    static int count = 0;
    return folder.path() / ("show." + std::to_string(++count));
}

TEST(ShowSignal, NameCarriesIdentifierAndUser) {
    EXPECT_EQ(kv::show_signal_name(1000), "com.brenvale.kelvarion.show.1000");
}

// All five signals are sent before the first wait, which has to take them together; if one were
// left over, the second wait would return shown instead of timing out. The sixth signal shows that
// the listener can still be woken afterwards.
TEST(ShowSignal, SeveralSignalsMakeOneWake) {
    std::string name = test_name();
    auto listener = kv::ShowListener::bind(name);
    ASSERT_TRUE(listener);
    for (int i = 0; i < 5; ++i) kv::send_show_signal(name);
    EXPECT_EQ(listener->wait(2s), Wake::shown);
    EXPECT_EQ(listener->wait(100ms), Wake::timeout);
    kv::send_show_signal(name);
    EXPECT_EQ(listener->wait(2s), Wake::shown);
}

TEST(ShowSignal, SecondListenerCannotBind) {
    std::string name = test_name();
    auto first = kv::ShowListener::bind(name);
    // The first listener has to stay alive here, as its hold on the name is what refuses the
    // second.
    ASSERT_TRUE(first);
    EXPECT_FALSE(kv::ShowListener::bind(name));
}

TEST(ShowSignal, SignalWithoutListenerIsLost) {
    std::string name = test_name();
    kv::send_show_signal(name);
    auto listener = kv::ShowListener::bind(name);
    ASSERT_TRUE(listener);
    EXPECT_EQ(listener->wait(100ms), Wake::timeout);
}

TEST(ShowSignal, SignalsOfAnotherUserAreIgnored) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to send as another user";
    std::string name = test_name();
    auto listener = kv::ShowListener::bind(name);
    ASSERT_TRUE(listener);
    pid_t child = fork();
    if (child == 0) {
        // The group goes first, because after setuid the process no longer has the right to change
        // it. Exit status 1 tells the parent that the switch failed, so that a signal never sent
        // is not taken for one that was ignored.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
        kv::send_show_signal(name);
        _exit(0);
    }
    int status = 0;
    // The child has finished sending by the time this returns, so the timeout below is not merely
    // a signal still on its way.
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(listener->wait(200ms), Wake::timeout);
    // A signal from the listener's own user still gets through after the foreign one.
    kv::send_show_signal(name);
    EXPECT_EQ(listener->wait(2s), Wake::shown);
}

TEST(ShowSignal, SocketLeftByAnEndedListenerIsReplaced) {
    std::string name = test_name();
    pid_t child = fork();
    // The listener is a temporary that would be destroyed at the end of this statement, but _exit
    // does not return, so its destructor never runs. _exit also skips static destructors, so the
    // child does not clean up the folder it shares with the parent.
    if (child == 0) _exit(kv::ShowListener::bind(name) ? 0 : 1);  // ends without removing its socket
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Makes sure that the bind below really meets a leftover socket.
    ASSERT_TRUE(std::filesystem::is_socket(name));
    auto listener = kv::ShowListener::bind(name);
    ASSERT_TRUE(listener);
    kv::send_show_signal(name);
    EXPECT_EQ(listener->wait(2s), Wake::shown);
}

TEST(ShowSignal, SocketLivesInAPrivateRuntimeFolderElseInTheStorageFolder) {
    TempHome home;
    TempDir runtime;
    std::string name = kv::show_signal_name(getuid());
    std::filesystem::path fallback = home.storage() / "run";
    // Only the storage folder is made here; its "run" subfolder is left for show_signal_path to
    // create.
    std::filesystem::create_directories(home.storage());
    // The mode is set with chmod after creation, so the umask has no influence on it. Calling this
    // twice for the same name is fine, as create_directory accepts an existing folder.
    auto with_mode = [&](std::string sub, mode_t mode) {
        std::filesystem::path folder = runtime.path() / sub;
        std::filesystem::create_directory(folder);
        chmod(folder.c_str(), mode);
        return folder.string();
    };
    // The link leads to a folder that is accepted under its own name, so the "a link" case can
    // only be refused for being a link.
    std::filesystem::create_directory_symlink(with_mode("private", 0700), runtime.path() / "link");
    struct Case {
        std::string what;
        std::optional<std::string> runtime_dir;
        std::filesystem::path folder;
    };
    const Case cases[] = {
        {"private", with_mode("private", 0700), runtime.path() / "private"},
        {"unset", std::nullopt, fallback},
        {"empty", "", fallback},
        {"relative", "private", fallback},
        {"missing", (runtime.path() / "missing").string(), fallback},
        {"group may enter", with_mode("group", 0750), fallback},
        {"anyone may write", with_mode("open", 0777), fallback},
        {"a link", (runtime.path() / "link").string(), fallback},
    };
    for (const Case& c : cases) {
        ScopedEnv env("XDG_RUNTIME_DIR", c.runtime_dir);
        // The call with true comes first because it may create the fallback folder; the call with
        // false finds only what already exists. Both must give the same path, or sender and
        // listener would miss each other.
        EXPECT_EQ(kv::show_signal_path(true), c.folder / name) << c.what;
        EXPECT_EQ(kv::show_signal_path(false), c.folder / name) << c.what;
    }
    struct stat st {};
    ASSERT_EQ(lstat(fallback.c_str(), &st), 0);
    // The mask keeps just the permission bits: the folder must be open to its owner and nobody
    // else.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A sender never makes the fallback folder; without it there is nowhere to send.
    std::filesystem::remove(fallback);
    ScopedEnv unset("XDG_RUNTIME_DIR", std::nullopt);
    EXPECT_EQ(kv::show_signal_path(false), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(fallback));
    // A fallback folder that others may enter is not used either.
    std::filesystem::create_directory(fallback);
    // With the runtime variable still unset there is no third choice, so even the call that may
    // create folders returns nothing.
    chmod(fallback.c_str(), 0755);
    EXPECT_EQ(kv::show_signal_path(true), std::nullopt);
}

TEST(ShowSignal, FolderOfAnotherUserIsNotUsed) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
    TempHome home;
    std::filesystem::create_directories(home.storage());
    TempDir runtime;
    // Root can enter the folder whoever owns it, so only a look at the owner can rule it out.
    chown(runtime.path().c_str(), kNobody, kNobody);
    ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().string());
    EXPECT_EQ(kv::show_signal_path(true), home.storage() / "run" / kv::show_signal_name(getuid()));
}

// Another user who is there first takes nothing: not the socket in the private
// runtime folder (cannot enter it), not the socket in a runtime folder that anyone may
// write (that folder is not used).
TEST(ShowSignal, AnotherUserBindingFirstCannotStopTheSignal) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to bind as another user";
    struct Case {
        std::string what;
        mode_t mode;
        std::string squatter_binds;  // the socket in the runtime folder
    };
    // With mode 0700 the other user cannot reach the folder and binds nothing, "0". With 0777 that
    // user does get the socket, "1", but the listener goes to the storage folder instead.
    const Case cases[] = {
        {"private runtime folder", 0700, "0"},
        {"runtime folder anyone may write", 0777, "1"},
    };
    for (const Case& c : cases) {
        TempHome home;
        std::filesystem::create_directories(home.storage());
        TempDir runtime;
        chmod(runtime.path().c_str(), c.mode);
        ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().string());
        std::string name = kv::show_signal_name(getuid());
        Squatter squatter(kNobody, {}, {runtime.path() / name});
        // Confirms that the squatter is in the intended position before the listener tries to
        // bind.
        ASSERT_EQ(squatter.bound(), c.squatter_binds) << c.what;
        auto listener = kv::ShowListener::bind();
        ASSERT_TRUE(listener) << c.what;
        kv::send_show_signal();
        EXPECT_EQ(listener->wait(2s), Wake::shown) << c.what;
    }
}

}  // namespace
