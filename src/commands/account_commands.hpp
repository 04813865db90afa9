// Wrappers of the account and platform commands: "login", "logout", "profile",
// "api", "social" (tasks) and "folder", "browse" (on the calling thread).
#pragma once

#include <asio/awaitable.hpp>

#include "commands/dispatch.hpp"

namespace kv {

asio::awaitable<Answer> run_login(const Invoke& invoke);
asio::awaitable<Answer> run_logout(const Invoke& invoke);
asio::awaitable<Answer> run_profile(const Invoke& invoke);
asio::awaitable<Answer> run_api(const Invoke& invoke);
asio::awaitable<Answer> run_social(const Invoke& invoke);
Answer run_folder(const Invoke& invoke);
Answer run_browse(const Invoke& invoke);

}  // namespace kv
