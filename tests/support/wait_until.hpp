// Polls `ready` every 20 ms until it holds or `limit` has passed; the last answer of
// `ready` is the result. For conditions outside the test's own process.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace kv::test {

inline bool wait_until(const std::function<bool()>& ready,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ready();
}

}  // namespace kv::test
