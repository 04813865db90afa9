// The platform's lists ("api": catalog, servers, news, notifications; sent without a
// token) and the friends operations ("social"; authenticated). The answers go to the
// page as the platform sent them; the servers list gains the measured "ping".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "core/app.hpp"
#include "core/json_record.hpp"

namespace kv {

// The platform route of an "api" route name, compared exactly; nothing otherwise.
std::optional<std::string_view> api_route(std::string_view name);

asio::awaitable<Result<Json>> api_command(App& app, std::string route);
asio::awaitable<Result<Json>> social_command(App& app, std::string op, std::string name);

}  // namespace kv
