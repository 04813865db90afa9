/*
 * Decodes the id, action and language of a game invoke in that order and awaits the launch code,
 * answering JSON null on success or the error's word on failure.
 */
#include "commands/game_command.hpp"

#include "launch/launch.hpp"

namespace kv {

asio::awaitable<Answer> run_game(const Invoke& invoke) {
    Args args(invoke);
    auto id = args.text("id");
    if (!id) co_return std::unexpected(id.error());
    auto action = args.text("action");
    if (!action) co_return std::unexpected(action.error());
    auto lang = args.text("lang");
    if (!lang) co_return std::unexpected(lang.error());
    auto result = co_await game_command(*invoke.app, std::move(*id), std::move(*action), std::move(*lang));
    co_return answer_null(result);
}

}  // namespace kv
