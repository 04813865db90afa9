/*
 * Routes an invoke to its table row and sees that its responder gets one answer. Synchronous rows
 * run in place; task rows are moved into run_task, which owns the invoke while the body is
 * suspended. Wrappers decode arguments through Args and shape results with the answer helpers, and
 * an exception from a body passes through failed to become an ordinary rejection.
 */
#include "commands/dispatch.hpp"

#include "commands/table.hpp"

#include <atomic>
#include <cstdio>
#include <exception>
#include <memory>

#include "runtime/runtime.hpp"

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
    // A key holding JSON null counts as present and is left to the reader. A missing "id" of
    // "game" yields: invalid args `id` for command `game`: command game missing required key id.
    if (!args.is_object() || found == args.end()) {
        return std::unexpected(
            invalid(key, "command " + invoke_.command + " missing required key " + std::string(key)));
    }
    // Points into the invoke's own arguments, so it is valid only while that invoke lives
    // unchanged.
    return &*found;
}

Read<std::string> Args::text(std::string_view key) const {
    auto v = value(key);
    // This error already carries the "invalid args" prefix and passes through as it is; only the
    // reader's error below still needs wrapping.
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

namespace {

// An exception is a bug, but the page waits for an answer all the same: it gets the
// failure word and the exception goes to standard error.
Answer failed(std::string_view command, std::exception_ptr escaped) {
    // The precision bounds the print, since a string_view need not end in a null byte.
    std::fprintf(stderr, "kelvarion: command %.*s ended by an exception: %s\n", static_cast<int>(command.size()),
                 command.data(), exception_text(escaped).c_str());
    return reject(kCommandFailed);
}

// Shares the responder between the task and the dispatcher, which answers itself
// when the task cannot even be started; whichever comes first answers.
std::function<void(Answer)> answer_once(std::function<void(Answer)> respond) {
    // The flag sits behind a shared pointer because std::function copies its target, and all
    // copies must see the same flag.
    auto done = std::make_shared<std::atomic<bool>>(false);
    return [done, respond = std::move(respond)](Answer answer) {
        // exchange returns the old value, so only the first caller sees false, even when two
        // threads race.
        if (!done->exchange(true)) respond(std::move(answer));
    };
}

asio::awaitable<void> run_task(Invoke owned, TaskCommand body) {
    // The invoke lives in this coroutine's frame for as long as the body runs.
    std::optional<Answer> answer;
    try {
        answer = co_await body(owned);
    } catch (...) {
        answer = failed(owned.command, std::current_exception());
    }
    // Kept outside the try, so an exception thrown by the responder is not taken for a failed body
    // and answered a second time.
    owned.respond(std::move(*answer));
}

}  // namespace

bool dispatch_command(Invoke invoke) { return dispatch_command(std::move(invoke), command_table()); }

bool dispatch_command(Invoke invoke, std::span<const CommandRow> table) {
    for (const CommandRow& row : table) {
        if (row.name != invoke.command) continue;
        // A row with both functions set would run the synchronous one.
        if (row.sync != nullptr) {
            std::optional<Answer> answer;
            try {
                answer = row.sync(invoke);
            } catch (...) {
                answer = failed(invoke.command, std::current_exception());
            }
            invoke.respond(std::move(*answer));
            return true;
        }
        App& app = *invoke.app;
        // Copied now because the catch below needs the name after invoke may have been moved from.
        std::string command = invoke.command;
        // Wrapped before it is copied, so the task's responder and the local one share a single
        // flag.
        invoke.respond = answer_once(std::move(invoke.respond));
        auto respond = invoke.respond;
        try {
            app.runtime().spawn(run_task(std::move(invoke), row.task));
        } catch (...) {
            respond(failed(command, std::current_exception()));
        }
        return true;
    }
    // No row matched and the responder was not called, so the answer is still owed by the caller.
    return false;
}

}  // namespace kv
