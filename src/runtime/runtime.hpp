// The shared asynchronous runtime: an Asio io_context on a small thread pool. Every
// command task, event report, relay loop and game watcher runs on it as a C++20
// coroutine. Tasks are tracked so a host (the harness) can wait until all have ended.
// Beside the pool, one network thread with its own io_context carries the HTTP
// client's sockets and timer, and the transfers that mostly wait on them: with several
// threads on one io_context, each socket event hands its reactor to another, idle and
// cold thread, which costs more than a small file's whole transfer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/executor_work_guard.hpp>

namespace kv {

class Runtime {
public:
    explicit Runtime(unsigned threads = 4);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::any_io_executor executor() { return context_.get_executor(); }
    asio::io_context& context() { return context_; }
    // The network thread's. Work here must not block for long: every transfer waits
    // while it runs. Longer work goes to executor().
    asio::any_io_executor network_executor() { return network_.get_executor(); }

    // Starts a task that nobody awaits. An exception escaping it is written to standard
    // error and goes no further: tasks report failures as values, so one escaping is a
    // bug that must not end the process. The task counts as ended either way.
    void spawn(asio::awaitable<void> task);

    // Blocks until every spawned task has ended (new ones may start meanwhile).
    void wait_idle();

    // Stops the pool and the network thread and joins them; unfinished tasks are dropped.
    void stop();

private:
    void task_ended();

    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    // Only its own thread runs it, which lets Asio keep that thread's work on it.
    asio::io_context network_{1};
    asio::executor_work_guard<asio::io_context::executor_type> network_guard_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t running_ = 0;
};

// Runs `context` until it stops. A handler that throws leaves run(); it is written to
// standard error and the thread goes back in, so one fault neither ends the process
// nor takes a thread from the pool.
void run_context(asio::io_context& context);

// What an exception that escaped says, for the one line written about it.
std::string exception_text(std::exception_ptr escaped);

// Runs `work` on the pool and resumes the caller on its own executor with the result:
// for work that would hold the network thread up.
template <class Work>
asio::awaitable<std::invoke_result_t<Work&>> run_on_pool(Runtime& runtime, Work work) {
    using Value = std::invoke_result_t<Work&>;
    co_return co_await asio::co_spawn(
        runtime.executor(), [work = std::move(work)]() mutable -> asio::awaitable<Value> { co_return work(); },
        asio::use_awaitable);
}

// Sleeps on the runtime's timer; the thread is not blocked.
asio::awaitable<void> sleep_for(std::chrono::milliseconds duration);

}  // namespace kv
