// Sign-in, sign-out and the profile, with the presence report "online" at most once
// every 120 seconds of successful profile fetches.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "core/app.hpp"
#include "core/json_record.hpp"

namespace kv {

// application/x-www-form-urlencoded as the URL Standard writes it: letters, digits
// and "*-._" kept, a blank as "+", every other byte as "%XX" (upper-case hex).
std::string form_urlencode(std::string_view text);

// The sign-in form: "username=...&password=...".
std::string sign_in_form(std::string_view username, std::string_view password);

// True when a presence report is due at `now` (at least 120 s after the last one; a
// clock set back counts as no time passed); it then records `now` as the last one.
bool claim_presence_report(LauncherState& state, std::uint64_t now);

asio::awaitable<Result<Json>> fetch_profile(App& app);

asio::awaitable<Result<Json>> login_command(App& app, std::string username, std::string password, bool remember);
asio::awaitable<Result<void>> logout_command(App& app);
asio::awaitable<Result<Json>> profile_command(App& app);

}  // namespace kv
