// The sign-in token slot and its reads of the credential store.
#include "account/credential_store.hpp"
#include "account/token_slot.hpp"

#include <atomic>
#include <future>
#include <stdexcept>
#include <vector>

#include "account_fixture.hpp"
#include "wait_until.hpp"

namespace kv {
namespace {

using test::AccountTest;
using test::kToken;

TEST_F(AccountTest, StoredTokenIsReadOnceThenKept) {
    store->secret = kToken;
    EXPECT_EQ(run(load_sign_in_token(state)), kToken);
    EXPECT_EQ(run(load_sign_in_token(state)), kToken);
    EXPECT_EQ(store->reads, 1);
    EXPECT_EQ(store->opened_service, "com.brenvale.kelvarion");
    EXPECT_EQ(store->opened_user, "launcher");
}

TEST_F(AccountTest, EmptyStoreIsReadAgainEachTime) {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(run(load_sign_in_token(state)), fail(Error::auth));
    EXPECT_EQ(store->reads, 3);
    // A credential written meanwhile is picked up by the next call.
    store->secret = "short";
    EXPECT_EQ(run(load_sign_in_token(state)), std::string("short"));
}

TEST_F(AccountTest, StoreThatCannotOpenIsStorage) {
    store->refuse_open = true;
    EXPECT_EQ(run(load_sign_in_token(state)), fail(Error::storage));
    sign_in_directly();
    EXPECT_EQ(run(load_sign_in_token(state)), kToken);
}

TEST_F(AccountTest, HolderLeavingByExceptionPoisonsTheSlotForGood) {
    sign_in_directly();
    try {
        auto lock = TokenSlotLock::take(state.sign_in_token);
        ASSERT_TRUE(lock);
        lock->token() = "half";
        throw std::runtime_error("holder died");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(run(load_sign_in_token(state)), fail(Error::storage));
    EXPECT_EQ(replace_sign_in_token(state, kToken), fail(Error::storage));
    EXPECT_EQ(run(load_sign_in_token(state)), fail(Error::storage));
}

// A store whose reads wait until the test opens the gate, like one behind an unlock
// prompt; it records how many reads have begun.
class GatedStore : public CredentialStore {
public:
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    std::atomic<int> reads{0};
    std::optional<std::string> secret;

    Result<std::unique_ptr<CredentialEntry>> open(std::string_view, std::string_view) override {
        return std::make_unique<Entry>(*this);
    }

private:
    struct Entry : CredentialEntry {
        explicit Entry(GatedStore& s) : store(s) {}
        Result<std::string> read_secret() override {
            ++store.reads;
            store.opened.wait();
            if (!store.secret) return fail(Error::storage);
            return *store.secret;
        }
        Result<void> write_secret(std::string_view) override { return {}; }
        Result<void> delete_secret() override { return {}; }
        GatedStore& store;
    };
};

class SlowStoreTest : public AccountTest {
protected:
    SlowStoreTest() { state.credential_store = gated; }
    ~SlowStoreTest() override {
        if (!released) gated->gate.set_value();
    }
    // Starts `count` token loads on the runtime; their results arrive in `results`.
    std::vector<std::future<Result<std::string>>> start_loads(int count) {
        std::vector<std::future<Result<std::string>>> results;
        for (int i = 0; i < count; ++i) {
            auto promise = std::make_shared<std::promise<Result<std::string>>>();
            results.push_back(promise->get_future());
            runtime.spawn([](LauncherState& state, auto promise) -> asio::awaitable<void> {
                promise->set_value(co_await load_sign_in_token(state));
            }(state, promise));
        }
        return results;
    }
    void release() {
        released = true;
        gated->gate.set_value();
    }
    std::shared_ptr<GatedStore> gated = std::make_shared<GatedStore>();
    bool released = false;
};

TEST_F(SlowStoreTest, WaitingForTheStoreHoldsNoRuntimeThread) {
    // More waiting callers than the runtime has threads.
    auto loads = start_loads(4);
    ASSERT_TRUE(test::wait_until([&] { return gated->reads == 1; }));
    // The runtime still runs other work while every caller waits for the store.
    EXPECT_EQ(run([]() -> asio::awaitable<int> { co_return 7; }()), 7);
    for (auto& load : loads) EXPECT_EQ(load.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    release();
    // Signed out, the callers take turns and each reads the store anew.
    for (auto& load : loads) {
        ASSERT_EQ(load.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(load.get(), fail(Error::auth));
    }
    EXPECT_EQ(gated->reads, 4);
}

TEST_F(SlowStoreTest, SignInWhileTheStoreIsReadIsKept) {
    gated->secret = "stored-earlier";
    auto loads = start_loads(2);
    ASSERT_TRUE(test::wait_until([&] { return gated->reads == 1; }));
    // The slot's lock is free while the store is read.
    EXPECT_TRUE(replace_sign_in_token(state, kToken));
    release();
    for (auto& load : loads) {
        ASSERT_EQ(load.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(load.get(), kToken);
    }
    // The second caller found the token in the slot and did not read.
    EXPECT_EQ(gated->reads, 1);
    EXPECT_EQ(run(load_sign_in_token(state)), kToken);
}

TEST_F(AccountTest, NormalReleaseDoesNotPoison) {
    { auto lock = TokenSlotLock::take(state.sign_in_token); }
    EXPECT_TRUE(replace_sign_in_token(state, kToken));
    EXPECT_EQ(run(load_sign_in_token(state)), kToken);
}

}  // namespace
}  // namespace kv
