// Runs one coroutine on a runtime and blocks the test until it ends, with a limit so
// a hung await fails the test instead of hanging it.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>

#include "runtime/runtime.hpp"

namespace kv::test {

template <class T>
T await_task(Runtime& runtime, asio::awaitable<T> task, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    // Wrapped so T need not be default-constructible, as a completion value must be.
    auto wrapper = [](asio::awaitable<T> inner, std::shared_ptr<std::promise<T>> out) -> asio::awaitable<void> {
        try {
            out->set_value(co_await std::move(inner));
        } catch (...) {
            out->set_exception(std::current_exception());
        }
    };
    asio::co_spawn(runtime.context(), wrapper(std::move(task), promise), [](std::exception_ptr) {});
    if (future.wait_for(limit) != std::future_status::ready) throw std::runtime_error("task did not end in time");
    return future.get();
}

}  // namespace kv::test
