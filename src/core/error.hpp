// The closed set of error words every operation of the launcher ends in, and the
// Result type that carries a value or one word. Causes are dropped where a failure
// becomes a word; nothing else travels with it.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

namespace kv {

enum class Error : std::uint8_t {
    offline,
    auth,
    invalid,
    denied,
    update,
    unavailable,
    integrity,
    storage,
    busy,
    cancel,
    runtime,
    mods,
    launch,
};

// The word the page receives, e.g. "offline".
std::string_view word(Error error);

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(Error error) { return std::unexpected(error); }

// Mapping functions: each turns one kind of system or library failure into its word.
// The failure itself is released by the caller before or at the call.
constexpr Error map_poisoned_to_storage() { return Error::storage; }
constexpr Error map_err_storage_settings() { return Error::storage; }
constexpr Error map_persist_err_storage() { return Error::storage; }
constexpr Error map_json_error_to_storage() { return Error::storage; }
constexpr Error map_credential_error_to_storage() { return Error::storage; }
constexpr Error map_err_storage() { return Error::storage; }
constexpr Error map_io_err_offline() { return Error::offline; }
constexpr Error map_err_offline() { return Error::offline; }
constexpr Error map_io_err_offline_launch() { return Error::offline; }
constexpr Error err_integrity() { return Error::integrity; }
constexpr Error map_err_integrity_json() { return Error::integrity; }
constexpr Error map_err_integrity() { return Error::integrity; }
constexpr Error map_http_err_integrity() { return Error::integrity; }

}  // namespace kv
