#include "net/api.hpp"

#include "account/credential_store.hpp"

namespace kv {

std::string platform_base_url(const Deployment& deployment) { return "https://" + deployment.platform_host; }

std::string api_url(const Deployment& deployment, std::string_view route) {
    return platform_base_url(deployment) + "/api/" + std::string(route);
}

std::optional<Error> api_status_error(int status) {
    if (status == 401) return Error::auth;
    if (status == 403) return Error::denied;
    if (status == 426) return Error::update;
    if (status < 200 || status > 299) return Error::unavailable;
    return std::nullopt;
}

Result<Json> read_api_json_body(std::string_view body) {
    // Any valid JSON text; a repeated key is the platform's business, not a failure.
    auto value = parse_json_lenient(body);
    if (!value) return fail(map_err_offline());
    return std::move(*value);
}

asio::awaitable<Result<Json>> read_api_json_response(HttpResponse& response) {
    if (auto refused = api_status_error(response.status())) co_return fail(*refused);
    auto body = co_await response.read_body();
    if (!body) co_return fail(map_err_offline());
    co_return read_api_json_body(*body);
}

asio::awaitable<Result<Json>> send_api_request(App& app, std::string route, std::optional<Json> body) {
    HttpRequest request;
    request.url = api_url(app.deployment(), route);
    auto client = shared_http_client_ref(app);
    auto token = co_await load_sign_in_token(app.state());
    if (!token) co_return fail(token.error());
    // A line break would end the header early and let the rest of the token become
    // headers of its own; such a token is never sent.
    if (token->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) co_return fail(Error::auth);
    request.headers.push_back({"Authorization", "Bearer " + *token});
    request.headers.push_back({"X-VT-Launcher-Version", std::string(kLauncherVersion)});
    if (body) {
        request.method = "POST";
        request.headers.push_back({"Content-Type", "application/json"});
        request.body = to_json_text(*body);
    }
    auto response = co_await client->send(std::move(request));
    if (!response) co_return fail(map_err_offline());
    co_return co_await read_api_json_response(*response);
}

}  // namespace kv
