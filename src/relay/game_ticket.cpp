#include "relay/game_ticket.hpp"

#include "core/client_id.hpp"
#include "net/api.hpp"

namespace kv {

asio::awaitable<Result<Json>> request_game_ticket(App& app, std::string client_id) {
    if (auto checked = check_client_id(client_id); !checked) co_return fail(checked.error());
    // Built before the call: GCC 12 miscompiles literals converted in a coroutine's
    // argument list.
    std::string route = client_id == "aether" ? "aether/launcher/ticket" : "launcher/game-ticket";
    std::optional<Json> body = Json::object();
    if (client_id != "aether") (*body)["server_id"] = client_id;
    co_return co_await send_api_request(app, std::move(route), std::move(body));
}

}  // namespace kv
