// The wrapper of the "game" command: install, repair or start a game client.
#pragma once

#include "commands/dispatch.hpp"

namespace kv {

asio::awaitable<Answer> run_game(const Invoke& invoke);

}  // namespace kv
