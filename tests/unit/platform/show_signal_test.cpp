#include "platform/show_signal.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>

namespace {

using namespace std::chrono_literals;
using Wake = kv::ShowListener::Wake;

// A name of the test's own, so tests and a running program never meet.
std::string test_name() {
    return "kv-test-show." + std::to_string(getpid()) + "." + std::to_string(std::random_device{}());
}

TEST(ShowSignal, NameCarriesIdentifierAndUser) {
    EXPECT_EQ(kv::show_signal_name(1000), "com.brenvale.kelvarion.show.1000");
}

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
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
        kv::send_show_signal(name);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(listener->wait(200ms), Wake::timeout);
    kv::send_show_signal(name);
    EXPECT_EQ(listener->wait(2s), Wake::shown);
}

}  // namespace
