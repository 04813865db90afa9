// The boundary between the page and the program's own commands: an invoke carries a
// command name and its JSON arguments; the dispatcher finds the command in the table,
// its wrapper decodes the arguments and runs the body on the calling thread or as a
// task, and exactly one answer goes back through the responder.
#pragma once

#include <asio/awaitable.hpp>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/app.hpp"
#include "core/error.hpp"
#include "core/json_record.hpp"

namespace kv {

// Success: the answer as JSON text. Failure: the rejection text (an error word or one
// of the argument messages); the page receives it as a JSON string.
using Answer = std::expected<std::string, std::string>;

struct Invoke {
    std::string command;
    std::optional<Json> args;  // nothing: the shell delivered a raw byte payload
    App* app = nullptr;
    std::function<void(Answer)> respond;  // called exactly once
};

// Hands the invoke to its command and returns true, or returns false for a name
// outside the table (the caller then rejects it with `command_not_found`). A body
// that throws is answered with `kCommandFailed`, and the exception is written to
// standard error; nothing of it reaches the caller.
bool dispatch_command(Invoke invoke);

std::string command_not_found(std::string_view name);

// Argument decoding in the order a command lists its keys; each failure is the whole
// "invalid args" rejection text.
class Args {
public:
    explicit Args(const Invoke& invoke) : invoke_(invoke) {}
    Read<std::string> text(std::string_view key) const;
    Read<bool> boolean(std::string_view key) const;
    // The key's raw value, for arguments with a reader of their own (the settings record).
    Read<const Json*> value(std::string_view key) const;
    std::string invalid(std::string_view key, std::string_view reason) const;

private:
    const Invoke& invoke_;
};

Answer answer_null(Result<void> result);
Answer answer_value(Result<Json> result);
Answer answer_json_text(Result<std::string> result);
Answer reject(Error error);

// One row of the command table.
using SyncCommand = Answer (*)(const Invoke&);
using TaskCommand = asio::awaitable<Answer> (*)(const Invoke&);

struct CommandRow {
    std::string_view name;
    SyncCommand sync = nullptr;  // runs to completion on the calling thread
    TaskCommand task = nullptr;  // runs as one task of the runtime per invoke
};

// The same over another table (tests).
bool dispatch_command(Invoke invoke, std::span<const CommandRow> table);

// The answer to an invoke whose body threw: the page's promise still settles.
inline constexpr Error kCommandFailed = Error::unavailable;

}  // namespace kv
