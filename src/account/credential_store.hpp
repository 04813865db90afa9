// The sign-in token: its in-memory slot and the credential store that keeps it
// across runs when the player asked to be remembered. The token is a secret: it goes
// only into the Authorization header and the store, never into a log, an answer to
// the page or a file.
//
// A store call may take any time (an unlock prompt, a slow bus), so every call into
// the store runs on the state's credential thread, one at a time, and the caller's
// coroutine waits without holding a thread of the runtime. Their order on that thread
// is the turn-taking of the slot: a read queued behind another finds what that one
// put into the slot.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "core/error.hpp"
#include "core/state.hpp"

namespace kv {

inline constexpr std::string_view kCredentialService = "com.brenvale.kelvarion";
inline constexpr std::string_view kCredentialUser = "launcher";

// One entry of a credential store, addressed by service and user.
class CredentialEntry {
public:
    virtual ~CredentialEntry() = default;
    // The stored secret as text; any failure (none stored, not valid text) is an error.
    virtual Result<std::string> read_secret() = 0;
    virtual Result<void> write_secret(std::string_view secret) = 0;
    // Succeeds also when nothing was stored.
    virtual Result<void> delete_secret() = 0;
};

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // Opening does not touch the stored secret.
    virtual Result<std::unique_ptr<CredentialEntry>> open(std::string_view service, std::string_view user) = 0;
};

// The state's store: the one a test put there, else the Secret Service, made once.
CredentialStore& credential_store(LauncherState& state);

// The entry of service "com.brenvale.kelvarion", user "launcher"; "storage" on failure.
// A call into the store: only on the credential thread.
Result<std::unique_ptr<CredentialEntry>> open_credential_entry(LauncherState& state);

// Opens the entry and runs `use` with it, both on the credential thread. "storage"
// when the entry cannot be opened (or `use` throws); else what `use` returns.
asio::awaitable<Result<void>> with_credential_entry(LauncherState& state,
                                                    std::function<Result<void>(CredentialEntry&)> use);

// A copy of the token: from the slot, or, while the slot is empty, read from the
// store anew on every call. "auth" when there is none, "storage" when the slot's lock
// is refused or the entry cannot be opened.
asio::awaitable<Result<std::string>> load_sign_in_token(LauncherState& state);

Result<void> store_token(CredentialEntry& entry, std::string_view token);
Result<void> delete_stored_token(CredentialEntry& entry);

// Puts `token` into the slot (nothing empties it); "storage" when the lock is refused.
Result<void> replace_sign_in_token(LauncherState& state, std::optional<std::string> token);

}  // namespace kv
