// The game ticket the platform issues for one play session: the relay asks for one
// per "aether" login, the launch for "classic" and "industrial" before the start.
#pragma once

#include <string>

#include <asio/awaitable.hpp>

#include "core/app.hpp"
#include "core/error.hpp"
#include "core/json_record.hpp"

namespace kv {

// The platform's JSON answer. "denied" for an unknown client id; the authenticated
// request's words otherwise (the token's, "offline", "auth", "denied", "update",
// "unavailable"). Not retried.
asio::awaitable<Result<Json>> request_game_ticket(App& app, std::string client_id);

}  // namespace kv
