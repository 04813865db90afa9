#include "runtime/runtime.hpp"

#include <cstdio>
#include <exception>

#include <asio/co_spawn.hpp>
#include <asio/redirect_error.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace kv {

namespace {

void report_escaped(std::exception_ptr escaped, const char* where) {
    std::fprintf(stderr, "kelvarion: %s ended by an exception: %s\n", where, exception_text(escaped).c_str());
}

}  // namespace

void run_context(asio::io_context& context) {
    for (;;) {
        try {
            context.run();
            return;
        } catch (...) {
            report_escaped(std::current_exception(), "a runtime handler");
        }
    }
}

std::string exception_text(std::exception_ptr escaped) {
    try {
        std::rethrow_exception(escaped);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "not a standard exception";
    }
}

Runtime::Runtime(unsigned threads)
    : guard_(asio::make_work_guard(context_)), network_guard_(asio::make_work_guard(network_)) {
    if (threads == 0) threads = 1;
    for (unsigned i = 0; i < threads; ++i) {
        threads_.emplace_back([this] { run_context(context_); });
    }
    threads_.emplace_back([this] { run_context(network_); });
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
    guard_.reset();
    network_guard_.reset();
    context_.stop();
    network_.stop();
    for (auto& t : threads_) {
        if (t.joinable()) t.join();
    }
    threads_.clear();
}

void Runtime::spawn(asio::awaitable<void> task) {
    {
        std::lock_guard lock(mutex_);
        ++running_;
    }
    try {
        asio::co_spawn(context_, std::move(task), [this](std::exception_ptr escaped) {
            if (escaped) report_escaped(escaped, "a task");
            task_ended();
        });
    } catch (...) {
        // Never started: it must not hold wait_idle for good.
        task_ended();
        throw;
    }
}

void Runtime::task_ended() {
    std::lock_guard lock(mutex_);
    if (--running_ == 0) idle_.notify_all();
}

void Runtime::wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return running_ == 0; });
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    std::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

}  // namespace kv
