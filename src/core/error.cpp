/*
 * Turns an error into its fixed word; the returned views refer to string literals, so they stay
 * valid for the whole run.
 */
#include "core/error.hpp"

namespace kv {

std::string_view word(Error error) {
    switch (error) {
        case Error::offline: return "offline";
        case Error::auth: return "auth";
        case Error::invalid: return "invalid";
        case Error::denied: return "denied";
        case Error::update: return "update";
        case Error::unavailable: return "unavailable";
        case Error::integrity: return "integrity";
        case Error::storage: return "storage";
        case Error::busy: return "busy";
        case Error::cancel: return "cancel";
        case Error::runtime: return "runtime";
        case Error::mods: return "mods";
        case Error::launch: return "launch";
    }
    // Reached only by a value outside the enumeration, since every enumerator returns above.
    return "storage";
}

}  // namespace kv
