#include "account/credential_store.hpp"

#include "account/token_slot.hpp"
#include "platform/secret_store.hpp"

namespace kv {

CredentialStore& credential_store(LauncherState& state) {
    std::call_once(state.credential_store_once, [&] {
        if (!state.credential_store) state.credential_store = make_secret_service_store();
    });
    return *state.credential_store;
}

Result<std::unique_ptr<CredentialEntry>> open_credential_entry(LauncherState& state) {
    auto entry = credential_store(state).open(kCredentialService, kCredentialUser);
    if (!entry) return fail(map_credential_error_to_storage());
    return entry;
}

Result<std::string> load_sign_in_token(LauncherState& state) {
    auto lock = TokenSlotLock::take(state.sign_in_token);
    if (!lock) return fail(lock.error());
    if (!lock->token()) {
        // Read while holding the lock, so concurrent callers read the store once.
        auto entry = open_credential_entry(state);
        if (!entry) return fail(Error::storage);
        if (auto secret = (*entry)->read_secret()) lock->token() = std::move(*secret);
    }
    if (!lock->token()) return fail(Error::auth);
    return *lock->token();
}

Result<void> store_token(CredentialEntry& entry, std::string_view token) {
    if (!entry.write_secret(token)) return fail(map_credential_error_to_storage());
    return {};
}

Result<void> delete_stored_token(CredentialEntry& entry) {
    if (!entry.delete_secret()) return fail(map_credential_error_to_storage());
    return {};
}

Result<void> replace_sign_in_token(LauncherState& state, std::optional<std::string> token) {
    auto lock = TokenSlotLock::take(state.sign_in_token);
    if (!lock) return fail(lock.error());
    lock->token() = std::move(token);
    return {};
}

}  // namespace kv
