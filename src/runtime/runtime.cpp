#include "runtime/runtime.hpp"

#include <asio/co_spawn.hpp>
#include <asio/redirect_error.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace kv {

Runtime::Runtime(unsigned threads) : guard_(asio::make_work_guard(context_)) {
    if (threads == 0) threads = 1;
    for (unsigned i = 0; i < threads; ++i) {
        threads_.emplace_back([this] { context_.run(); });
    }
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
    guard_.reset();
    context_.stop();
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
    asio::co_spawn(context_, std::move(task), [this](std::exception_ptr) { task_ended(); });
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
