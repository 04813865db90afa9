#include "account/credential_store.hpp"

#include <utility>

#include <asio/async_result.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include "account/token_slot.hpp"
#include "platform/secret_store.hpp"

namespace kv {

class CredentialThread {
public:
    asio::thread_pool pool{1};
};

namespace {

CredentialThread& credential_thread(LauncherState& state) {
    std::call_once(state.credential_thread_once,
                   [&] { state.credential_thread = std::make_shared<CredentialThread>(); });
    return *state.credential_thread;
}

// Runs `job` on the credential thread and resumes the caller on its own executor
// with the result. A job that throws answers "storage": the thread stays for the
// next caller.
template <class T>
asio::awaitable<T> on_credential_thread(LauncherState& state, std::function<T()> job) {
    asio::thread_pool& pool = credential_thread(state).pool;
    auto start = [&pool](auto handler, std::function<T()> job) {
        auto caller = asio::make_work_guard(asio::get_associated_executor(handler));
        asio::post(pool, [handler = std::move(handler), caller = std::move(caller), job = std::move(job)]() mutable {
            T result = fail(Error::storage);
            try {
                result = job();
            } catch (...) {
            }
            auto executor = caller.get_executor();
            asio::post(executor, [handler = std::move(handler), result = std::move(result)]() mutable {
                std::move(handler)(std::move(result));
            });
        });
    };
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(T)>(std::move(start),
                                                                                   asio::use_awaitable, std::move(job));
}

}  // namespace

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

asio::awaitable<Result<void>> with_credential_entry(LauncherState& state,
                                                    std::function<Result<void>(CredentialEntry&)> use) {
    co_return co_await on_credential_thread<Result<void>>(state, [&state, use = std::move(use)]() -> Result<void> {
        auto entry = open_credential_entry(state);
        if (!entry) return fail(Error::storage);
        return use(**entry);
    });
}

asio::awaitable<Result<std::string>> load_sign_in_token(LauncherState& state) {
    {
        // Signed in: no store call and no trip to the credential thread.
        auto lock = TokenSlotLock::take(state.sign_in_token);
        if (!lock) co_return fail(lock.error());
        if (lock->token()) co_return *lock->token();
    }
    co_return co_await on_credential_thread<Result<std::string>>(state, [&state]() -> Result<std::string> {
        {
            // A read queued before this one may have filled the slot meanwhile.
            auto lock = TokenSlotLock::take(state.sign_in_token);
            if (!lock) return fail(lock.error());
            if (lock->token()) return *lock->token();
        }
        // The slot's lock is not held across the store call: sign-in and sign-out take
        // it for their write at any time. Their own store calls queue behind this read,
        // so what they write comes after it; a token put in meanwhile is kept.
        auto entry = open_credential_entry(state);
        if (!entry) return fail(Error::storage);
        auto secret = (*entry)->read_secret();
        entry->reset();
        auto lock = TokenSlotLock::take(state.sign_in_token);
        if (!lock) return fail(lock.error());
        if (!lock->token() && secret) lock->token() = std::move(*secret);
        if (!lock->token()) return fail(Error::auth);
        return *lock->token();
    });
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
