#include "account/account.hpp"

#include <cstdio>

#include "account/credential_store.hpp"
#include "core/clock.hpp"
#include "diagnostics/event_report.hpp"
#include "net/api.hpp"

namespace kv {
namespace {

constexpr std::size_t kTokenBytes = 64;
constexpr std::uint64_t kPresenceInterval = 120;

}  // namespace

std::string form_urlencode(std::string_view text) {
    std::string out;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
                    c == '-' || c == '.' || c == '_';
        if (kept) {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

std::string sign_in_form(std::string_view username, std::string_view password) {
    return "username=" + form_urlencode(username) + "&password=" + form_urlencode(password);
}

bool claim_presence_report(LauncherState& state, std::uint64_t now) {
    std::uint64_t last = state.last_online_secs.load();
    std::uint64_t passed = now > last ? now - last : 0;
    if (passed < kPresenceInterval) return false;
    state.last_online_secs.store(now);
    return true;
}

asio::awaitable<Result<Json>> fetch_profile(App& app) {
    std::string route = "launcher/profile";
    std::optional<Json> no_body;
    auto answer = co_await send_api_request(app, std::move(route), std::move(no_body));
    if (!answer) co_return fail(answer.error());
    if (!answer->is_object()) co_return fail(Error::auth);
    auto profile = answer->find("profile");
    if (profile == answer->end() || !profile->is_object()) co_return fail(Error::auth);
    auto username = profile->find("username");
    if (username == profile->end() || !username->is_string()) co_return fail(Error::auth);
    if (claim_presence_report(app.state(), unix_seconds())) report_event(app, "online", "");
    co_return std::move(*profile);
}

asio::awaitable<Result<Json>> login_command(App& app, std::string username, std::string password, bool remember) {
    HttpRequest request;
    request.method = "POST";
    request.url = api_url(app.deployment(), "launcher/login");
    request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
    request.body = sign_in_form(username, password);
    auto client = shared_http_client_ref(app);
    auto response = co_await client->send(std::move(request));
    if (!response) co_return fail(map_err_offline());
    if (response->status() == 401) co_return fail(Error::invalid);
    auto answer = co_await read_api_json_response(*response);
    if (!answer) co_return fail(answer.error());

    std::string token;
    if (answer->is_object()) {
        auto found = answer->find("token");
        if (found != answer->end() && found->is_string()) token = found->get<std::string>();
    }
    if (token.size() != kTokenBytes) co_return fail(Error::auth);

    auto kept = co_await with_credential_entry(app.state(), [&token, remember](CredentialEntry& entry) {
        return remember ? store_token(entry, token) : delete_stored_token(entry);
    });
    if (!kept) co_return fail(Error::storage);
    if (auto replaced = replace_sign_in_token(app.state(), std::move(token)); !replaced) {
        co_return fail(replaced.error());
    }
    co_return co_await fetch_profile(app);
}

asio::awaitable<Result<void>> logout_command(App& app) {
    std::string route = "kelvarion/logout";
    std::optional<Json> body = Json::object();
    // The platform's answer does not matter; signed out, nothing is sent at all.
    auto ignored = co_await send_api_request(app, std::move(route), std::move(body));
    (void)ignored;
    auto deleted = co_await with_credential_entry(app.state(), delete_stored_token);
    if (!deleted) co_return fail(Error::storage);
    co_return replace_sign_in_token(app.state(), std::nullopt);
}

asio::awaitable<Result<Json>> profile_command(App& app) { co_return co_await fetch_profile(app); }

}  // namespace kv
