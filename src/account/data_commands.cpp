#include "account/data_commands.hpp"

#include <array>
#include <chrono>
#include <utility>

#include "net/api.hpp"

namespace kv {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kApiRoutes = {{
    {"servers", "launcher/servers"},
    {"notifications", "launcher/notifications"},
    {"news", "news/list"},
    {"catalog", "kelvarion/catalog"},
}};

}  // namespace

std::optional<std::string_view> api_route(std::string_view name) {
    for (const auto& [key, route] : kApiRoutes) {
        if (key == name) return route;
    }
    return std::nullopt;
}

asio::awaitable<Result<Json>> api_command(App& app, std::string route) {
    auto platform_route = api_route(route);
    if (!platform_route) co_return fail(Error::denied);
    auto started = std::chrono::steady_clock::now();
    HttpRequest request;
    request.url = api_url(app.deployment(), *platform_route);
    auto client = shared_http_client_ref(app);
    auto response = co_await client->send(std::move(request));
    if (!response) co_return fail(map_err_offline());
    auto answer = co_await read_api_json_response(*response);
    if (!answer) co_return fail(answer.error());
    if (route == "servers") {
        auto ping = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        // Only an object (or nothing) can carry the ping; another value is handed on as it is.
        if (answer->is_null()) *answer = Json::object();
        if (answer->is_object()) (*answer)["ping"] = static_cast<std::uint64_t>(ping.count());
    }
    co_return std::move(*answer);
}

asio::awaitable<Result<Json>> social_command(App& app, std::string op, std::string name) {
    std::optional<Json> body = Json{{"name", std::move(name)}, {"op", std::move(op)}};
    std::string route = "kelvarion/friends";
    co_return co_await send_api_request(app, std::move(route), std::move(body));
}

}  // namespace kv
