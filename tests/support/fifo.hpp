// FIFOs where a reader or writer expects a regular file, for tests that the code
// neither waits on one nor takes it for an empty file.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <type_traits>

namespace kv::test {

// Makes a FIFO at `path`, and the folders above it.
void make_fifo(const std::filesystem::path& path);

// Holds both ends of the FIFO at `fifo` open while `wait` runs; nothing else there is
// touched.
void hold_fifo_open(const std::filesystem::path& fifo, const std::function<void()>& wait);

// Runs `call` on a thread of its own and gives its result, or nothing when it had not
// ended within `limit`. Past the limit the FIFO at `fifo` is opened for reading and
// writing, briefly and again, until the call ends: that frees a caller stuck in its
// open() or read() (it then sees an empty file), so a hang fails the test instead of
// stopping it.
template <class F>
std::optional<std::invoke_result_t<F&>> bounded(const std::filesystem::path& fifo, F call,
                                                std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::packaged_task<std::invoke_result_t<F&>()> task(std::move(call));
    auto done = task.get_future();
    std::thread runner(std::move(task));
    bool in_time = done.wait_for(limit) == std::future_status::ready;
    while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        hold_fifo_open(fifo, [&] { done.wait_for(std::chrono::milliseconds(50)); });
    }
    runner.join();
    if (!in_time) return std::nullopt;
    return done.get();
}

}  // namespace kv::test
