// An in-process launcher against the fake platform: runtime, state, an App that
// records page events, and an in-memory credential store in place of the Secret
// Service (the real store has its own tests).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "account/credential_store.hpp"
#include "await_task.hpp"
#include "core/app.hpp"
#include "fake_platform.hpp"
#include "runtime/runtime.hpp"
#include "temp_home.hpp"

namespace kv::test {

// Gives account tests a launcher that runs inside the test process. AccountTest builds the fake
// platform, the runtime and the state, puts a MemoryStore into the state, and joins them in a
// TestApp; run() then drives a coroutine on that runtime and returns its result. Tests set the
// store's secret and refusal flags beforehand, and afterwards read the effects from the same
// store, state and platform.
class MemoryStore : public CredentialStore {
public:
    std::optional<std::string> secret;
    int reads = 0;
    bool refuse_open = false;
    bool refuse_write = false;
    bool refuse_delete = false;

    Result<std::unique_ptr<CredentialEntry>> open(std::string_view service, std::string_view user) override {
        if (refuse_open) return fail(Error::storage);
        opened_service = std::string(service);
        opened_user = std::string(user);
        return std::make_unique<Entry>(*this);
    }
    std::string opened_service;
    std::string opened_user;

private:
    struct Entry : CredentialEntry {
        explicit Entry(MemoryStore& s) : store(s) {}
        Result<std::string> read_secret() override {
            // Counts before the check for a secret, so a read that finds nothing still shows in
            // `reads`.
            ++store.reads;
            if (!store.secret) return fail(Error::storage);
            return *store.secret;
        }
        Result<void> write_secret(std::string_view s) override {
            if (store.refuse_write) return fail(Error::storage);
            store.secret = std::string(s);
            return {};
        }
        Result<void> delete_secret() override {
            if (store.refuse_delete) return fail(Error::storage);
            store.secret.reset();
            return {};
        }
        // A reference, so entries opened one after another see the same secret; an entry must not
        // outlive its store.
        MemoryStore& store;
    };
};

class TestApp : public App {
public:
    using App::App;
    void emit(std::string_view, std::string) override {}
    void window(WindowRequest) override {}
    StartAtLogin& start_at_login() override { std::abort(); }
};

inline const std::string kToken = "kvSECRETtoken-" + std::string(50, 'z');  // 64 bytes

class AccountTest : public ::testing::Test {
protected:
    // Runs after the member initializers, so `store` already exists although it is declared below
    // `state`.
    AccountTest() { state.credential_store = store; }

    template <class T>
    T run(asio::awaitable<T> task) {
        return await_task(runtime, std::move(task));
    }

    // Fills the slot in the state without a login request; the store's secret stays empty.
    void sign_in_directly() { state.sign_in_token.token = kToken; }

    NoProxyEnv no_proxy;
    TempHome home;
    FakePlatform platform;
    // Taken from `platform`, so it must be declared after it; `app`, built from the runtime, the
    // state and this, comes last.
    Deployment deployment = platform.deployment();
    Runtime runtime{2};
    LauncherState state;
    std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
    TestApp app{Context{runtime, state, deployment}};
};

}  // namespace kv::test
