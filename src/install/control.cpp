/*
 * Turns a control word into one atomic byte that waiting coroutines reread, so the setter never
 * blocks or wakes anyone.
 */
#include "install/control.hpp"

#include <chrono>

#include "runtime/runtime.hpp"

namespace kv {

Result<void> set_download_control(LauncherState& state, std::string_view action) {
    DownloadControl value;
    if (action == "resume") {
        value = DownloadControl::running;
    } else if (action == "pause") {
        value = DownloadControl::paused;
    } else if (action == "cancel") {
        value = DownloadControl::cancelled;
    } else {
        return fail(Error::denied);
    }
    // Relaxed order is enough here because the byte is the whole message: no other data is
    // published with it.
    state.download_control.store(static_cast<std::uint8_t>(value), std::memory_order_relaxed);
    return {};
}

asio::awaitable<Result<void>> wait_download_control(LauncherState& state) {
    using namespace std::chrono_literals;
    while (true) {
        auto value = static_cast<DownloadControl>(state.download_control.load(std::memory_order_relaxed));
        if (value == DownloadControl::paused) {
            // Suspends only this coroutine; the reload afterwards means a cancel during a pause is
            // seen after at most about 150 ms.
            co_await sleep_for(150ms);
            continue;
        }
        // The byte is left as it is, so later waits fail too until another value is stored.
        if (value == DownloadControl::cancelled) co_return fail(Error::cancel);
        co_return Result<void>{};
    }
}

}  // namespace kv
