// The platform's API: addresses under "https://" + platform host + "/api/", the
// authenticated request with the sign-in token and the launcher version, and the
// mapping of the platform's answers to error words.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "app/config.hpp"
#include "core/app.hpp"
#include "core/error.hpp"
#include "core/json_record.hpp"
#include "net/http_client.hpp"

namespace kv {

inline constexpr std::string_view kLauncherVersion = config::kVersion;

// "https://" followed by the platform server address.
std::string platform_base_url(const Deployment& deployment);

// The base URL, "/api/" and the route, inserted unescaped.
std::string api_url(const Deployment& deployment, std::string_view route);

// 2xx: the body read whole, at most kWholeBodyLimit, and parsed as JSON ("offline" when
// it cannot be read, passes the bound or is no JSON); 401 "auth", 403 "denied", 426
// "update", anything else "unavailable". The body of a non-2xx answer is not read.
asio::awaitable<Result<Json>> read_api_json_response(HttpResponse& response);

// The two steps of that mapping, without the transfer: the word of a status outside
// 2xx (nothing for 2xx), and a 2xx body as one JSON value ("offline" when it is none).
std::optional<Error> api_status_error(int status);
Result<Json> read_api_json_body(std::string_view body);

// GET without a body, POST with `body` as compact JSON (keys in ascending order),
// always with "Authorization: Bearer <token>" and "X-VT-Launcher-Version". Without a
// token the request is not sent: "auth" (or "storage" when the store fails).
asio::awaitable<Result<Json>> send_api_request(App& app, std::string route, std::optional<Json> body);

}  // namespace kv
