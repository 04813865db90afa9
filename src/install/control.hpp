// Pause, resume and cancel of the running download: "control" records the wish in
// the process-wide control byte; downloads and the launch consult it at their
// checkpoints through wait_download_control.
#pragma once

#include <string_view>

#include <asio/awaitable.hpp>

#include "core/error.hpp"
#include "core/state.hpp"

namespace kv {

// "resume" 0, "pause" 1, "cancel" 2; anything else "denied" and no change.
Result<void> set_download_control(LauncherState& state, std::string_view action);

// Holds while paused (polling every 150 ms on the runtime's timer), fails with
// "cancel" when cancelled, returns at once otherwise.
asio::awaitable<Result<void>> wait_download_control(LauncherState& state);

}  // namespace kv
