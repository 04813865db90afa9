// What a fault inside the runtime costs: nothing beyond a line on standard error.
#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <asio/post.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>

namespace kv {
namespace {

using namespace std::chrono_literals;

bool becomes_idle(Runtime& runtime) {
    auto done = std::async(std::launch::async, [&runtime] { runtime.wait_idle(); });
    return done.wait_for(30s) == std::future_status::ready;
}

TEST(Runtime, TaskThatThrowsEndsAloneAndCountsAsEnded) {
    Runtime runtime(1);
    std::atomic<int> finished = 0;
    testing::internal::CaptureStderr();
    runtime.spawn([]() -> asio::awaitable<void> {
        co_await sleep_for(1ms);
        throw std::runtime_error("broken task");
    }());
    runtime.spawn([](std::atomic<int>& done) -> asio::awaitable<void> {
        co_await sleep_for(5ms);
        ++done;
    }(finished));
    ASSERT_TRUE(becomes_idle(runtime));
    std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(finished.load(), 1);
    EXPECT_NE(logged.find("a task ended by an exception: broken task"), std::string::npos) << logged;
}

// A handler that throws leaves the pool's run(); the thread must take up work again
// instead of ending the process.
TEST(Runtime, ThrowingHandlerKeepsThePoolRunning) {
    Runtime runtime(1);
    testing::internal::CaptureStderr();
    asio::post(runtime.context(), [] { throw std::runtime_error("broken handler"); });
    std::promise<void> ran;
    asio::post(runtime.context(), [&ran] { ran.set_value(); });
    ASSERT_EQ(ran.get_future().wait_for(30s), std::future_status::ready);
    std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find("a runtime handler ended by an exception: broken handler"), std::string::npos) << logged;
}

}  // namespace
}  // namespace kv
