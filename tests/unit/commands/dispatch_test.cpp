// The dispatcher over a table of its own: bodies that throw, on the calling thread and
// as tasks, are still answered exactly once.
#include "commands/dispatch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>

#include "recording_app.hpp"

namespace kv {
namespace {

using namespace std::chrono_literals;

Answer sync_ok(const Invoke&) { return std::string("1"); }
Answer sync_throws(const Invoke&) { throw std::runtime_error("sync body broke"); }
// An int is not a std::exception, so there is no message to log and the dispatcher has to catch it
// separately.
Answer sync_throws_other(const Invoke&) { throw 7; }

asio::awaitable<Answer> task_ok(const Invoke&) {
    co_await sleep_for(1ms);
    co_return std::string("2");
}
asio::awaitable<Answer> task_throws_at_once(const Invoke&) {
    // The co_return below is never reached, but it makes this a coroutine, so the exception is
    // raised when the task runs and not when the function is called.
    if (true) throw std::runtime_error("task body broke at once");
    co_return std::string("never");
}
asio::awaitable<Answer> task_throws_later(const Invoke&) {
    co_await sleep_for(1ms);
    // Raised after the task was suspended and resumed by a timer, when the call that dispatched it
    // may already have returned.
    if (true) throw std::logic_error("task body broke after a wait");
    co_return std::string("never");
}

// A plain body stands in the second place; a task stands in the third, with nullptr before it.
constexpr CommandRow kTable[] = {
    {"sync_ok", sync_ok},
    {"sync_throws", sync_throws},
    {"sync_throws_other", sync_throws_other},
    {"task_ok", nullptr, task_ok},
    {"task_throws_at_once", nullptr, task_throws_at_once},
    {"task_throws_later", nullptr, task_throws_later},
};

class DispatchTest : public ::testing::Test {
protected:
    // Dispatches `command` and counts what comes back for it.
    void send(const std::string& command) {
        Invoke invoke;
        invoke.command = command;
        invoke.args = Json::object();
        invoke.app = &app;
        // The command is captured by copy because a task can answer after send has returned.
        invoke.respond = [this, command](Answer answer) {
            // Answers of tasks can arrive on a runtime thread while the test thread is still
            // sending.
            std::lock_guard lock(mutex);
            answers[command].push_back(std::move(answer));
        };
        ASSERT_TRUE(dispatch_command(std::move(invoke), kTable)) << command;
    }
    // Every task ended, bounded so that a task lost from the count fails the test.
    bool idle() {
        auto done = std::async(std::launch::async, [this] { runtime.wait_idle(); });
        return done.wait_for(30s) == std::future_status::ready;
    }

    Runtime runtime{2};
    LauncherState state;
    Deployment deployment = default_deployment();
    // Built from the three members above it, so it has to be declared after them.
    test::RecordingApp app{Context{runtime, state, deployment}};
    std::mutex mutex;
    std::map<std::string, std::vector<Answer>> answers;
};

TEST_F(DispatchTest, BodiesThatThrowAreAnsweredOnceWithTheFailureWord) {
    struct Case {
        std::string command;
        Answer answer;
        std::string logged;  // in the line on standard error; empty: nothing logged
    };
    // The caller gets the same word for each kind of exception; the exception's own text appears
    // only on standard error.
    const Case cases[] = {
        {"sync_ok", std::string("1"), ""},
        {"sync_throws", std::unexpected(std::string("unavailable")), "command sync_throws ended by an exception: sync body broke"},
        {"sync_throws_other", std::unexpected(std::string("unavailable")), "command sync_throws_other ended by an exception"},
        {"task_ok", std::string("2"), ""},
        {"task_throws_at_once", std::unexpected(std::string("unavailable")),
         "command task_throws_at_once ended by an exception: task body broke at once"},
        {"task_throws_later", std::unexpected(std::string("unavailable")),
         "command task_throws_later ended by an exception: task body broke after a wait"},
    };
    // Capture spans all sends and the wait for the tasks, since the delayed one writes its line
    // only after its timer.
    testing::internal::CaptureStderr();
    for (const auto& c : cases) send(c.command);
    ASSERT_TRUE(idle()) << "a task that threw still counts as ended";
    std::string logged = testing::internal::GetCapturedStderr();

    std::lock_guard lock(mutex);
    for (const auto& c : cases) {
        // A command that was never answered gets an empty list from the map and fails here with
        // size 0; a second answer gives size 2.
        ASSERT_EQ(answers[c.command].size(), 1u) << c.command;
        EXPECT_EQ(answers[c.command][0], c.answer) << c.command;
        // The expected text is searched for anywhere in the output, because lines of different
        // tasks can come in any order.
        if (!c.logged.empty()) {
            EXPECT_NE(logged.find(c.logged), std::string::npos) << c.command << " in: " << logged;
        }
    }
}

}  // namespace
}  // namespace kv
