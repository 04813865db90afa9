/*
 * Adapts the account and platform commands to the dispatcher: each wrapper reads its arguments
 * from the invoke, calls the command's body and turns the outcome into an Answer. The first
 * argument that fails to decode ends the wrapper with its rejection text, before the body is
 * called. The coroutines hold the Invoke by reference across suspension, so their caller must keep
 * it alive until they finish, as run_task does.
 */
#include "commands/account_commands.hpp"

#include "account/account.hpp"
#include "account/data_commands.hpp"
#include "account/pages.hpp"

namespace kv {

asio::awaitable<Answer> run_login(const Invoke& invoke) {
    Args args(invoke);
    // Arguments are read in a fixed order, so when several are bad the page hears only about the
    // first.
    auto username = args.text("username");
    if (!username) co_return std::unexpected(username.error());
    auto password = args.text("password");
    if (!password) co_return std::unexpected(password.error());
    auto remember = args.boolean("remember");
    if (!remember) co_return std::unexpected(remember.error());
    auto profile = co_await login_command(*invoke.app, std::move(*username), std::move(*password), *remember);
    co_return answer_value(std::move(profile));
}

asio::awaitable<Answer> run_logout(const Invoke& invoke) {
    auto result = co_await logout_command(*invoke.app);
    co_return answer_null(result);
}

asio::awaitable<Answer> run_profile(const Invoke& invoke) {
    auto profile = co_await profile_command(*invoke.app);
    co_return answer_value(std::move(profile));
}

asio::awaitable<Answer> run_api(const Invoke& invoke) {
    // The temporary Args may die at the end of this line because the text it returns is an owned
    // string.
    auto route = Args(invoke).text("route");
    if (!route) co_return std::unexpected(route.error());
    auto answer = co_await api_command(*invoke.app, std::move(*route));
    co_return answer_value(std::move(answer));
}

asio::awaitable<Answer> run_social(const Invoke& invoke) {
    Args args(invoke);
    auto op = args.text("op");
    if (!op) co_return std::unexpected(op.error());
    auto name = args.text("name");
    if (!name) co_return std::unexpected(name.error());
    auto answer = co_await social_command(*invoke.app, std::move(*op), std::move(*name));
    co_return answer_value(std::move(answer));
}

// A plain function, not a coroutine: the dispatcher's calling thread is held until the folder
// request returns.
Answer run_folder(const Invoke& invoke) {
    Args args(invoke);
    auto id = args.text("id");
    if (!id) return std::unexpected(id.error());
    auto kind = args.text("kind");
    if (!kind) return std::unexpected(kind.error());
    return answer_null(open_game_folder(*id, *kind));
}

Answer run_browse(const Invoke& invoke) {
    auto path = Args(invoke).text("path");
    if (!path) return std::unexpected(path.error());
    return answer_null(open_platform_page(invoke.app->deployment(), *path));
}

}  // namespace kv
