#include "commands/dispatch.hpp"

#include "commands/table.hpp"

namespace kv {

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

std::string Args::invalid(std::string_view key, std::string_view reason) const {
    return "invalid args `" + std::string(key) + "` for command `" + invoke_.command + "`: " + std::string(reason);
}

Read<const Json*> Args::value(std::string_view key) const {
    if (!invoke_.args) {
        return std::unexpected(invalid(key, "command " + invoke_.command + " expected a value for key " +
                                                std::string(key) + " but the IPC call used a bytes payload"));
    }
    const Json& args = *invoke_.args;
    auto found = args.is_object() ? args.find(key) : args.end();
    if (!args.is_object() || found == args.end()) {
        return std::unexpected(
            invalid(key, "command " + invoke_.command + " missing required key " + std::string(key)));
    }
    return &*found;
}

Read<std::string> Args::text(std::string_view key) const {
    auto v = value(key);
    if (!v) return std::unexpected(v.error());
    auto s = read_string(**v, key);
    if (!s) return std::unexpected(invalid(key, s.error()));
    return s;
}

Read<bool> Args::boolean(std::string_view key) const {
    auto v = value(key);
    if (!v) return std::unexpected(v.error());
    auto b = read_bool(**v, key);
    if (!b) return std::unexpected(invalid(key, b.error()));
    return b;
}

Answer answer_null(Result<void> result) {
    if (!result) return reject(result.error());
    return std::string("null");
}

Answer answer_value(Result<Json> result) {
    if (!result) return reject(result.error());
    return to_json_text(*result);
}

Answer answer_json_text(Result<std::string> result) {
    if (!result) return reject(result.error());
    return std::move(*result);
}

Answer reject(Error error) { return std::unexpected(std::string(word(error))); }

bool dispatch_command(Invoke invoke) {
    for (const CommandRow& row : command_table()) {
        if (row.name != invoke.command) continue;
        if (row.sync != nullptr) {
            Answer answer = row.sync(invoke);
            invoke.respond(std::move(answer));
            return true;
        }
        App& app = *invoke.app;
        // The invoke lives in this coroutine's frame for as long as the body runs.
        app.runtime().spawn([](Invoke owned, TaskCommand body) -> asio::awaitable<void> {
            Answer answer = co_await body(owned);
            owned.respond(std::move(answer));
        }(std::move(invoke), row.task));
        return true;
    }
    return false;
}

}  // namespace kv
