// The sign-in token slot and its reads of the credential store.
#include "account/credential_store.hpp"
#include "account/token_slot.hpp"

#include <stdexcept>

#include "account_fixture.hpp"

namespace kv {
namespace {

using test::AccountTest;
using test::kToken;

TEST_F(AccountTest, StoredTokenIsReadOnceThenKept) {
    store->secret = kToken;
    EXPECT_EQ(load_sign_in_token(state), kToken);
    EXPECT_EQ(load_sign_in_token(state), kToken);
    EXPECT_EQ(store->reads, 1);
    EXPECT_EQ(store->opened_service, "com.brenvale.kelvarion");
    EXPECT_EQ(store->opened_user, "launcher");
}

TEST_F(AccountTest, EmptyStoreIsReadAgainEachTime) {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(load_sign_in_token(state), fail(Error::auth));
    EXPECT_EQ(store->reads, 3);
    // A credential written meanwhile is picked up by the next call.
    store->secret = "short";
    EXPECT_EQ(load_sign_in_token(state), std::string("short"));
}

TEST_F(AccountTest, StoreThatCannotOpenIsStorage) {
    store->refuse_open = true;
    EXPECT_EQ(load_sign_in_token(state), fail(Error::storage));
    sign_in_directly();
    EXPECT_EQ(load_sign_in_token(state), kToken);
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
    EXPECT_EQ(load_sign_in_token(state), fail(Error::storage));
    EXPECT_EQ(replace_sign_in_token(state, kToken), fail(Error::storage));
    EXPECT_EQ(load_sign_in_token(state), fail(Error::storage));
}

TEST_F(AccountTest, NormalReleaseDoesNotPoison) {
    { auto lock = TokenSlotLock::take(state.sign_in_token); }
    EXPECT_TRUE(replace_sign_in_token(state, kToken));
    EXPECT_EQ(load_sign_in_token(state), kToken);
}

}  // namespace
}  // namespace kv
