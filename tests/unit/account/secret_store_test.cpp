// The Secret Service store for real: gnome-keyring on a private bus (see
// with_secret_service.sh, the launcher of this test).
#include "platform/secret_store.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>

#include "session_bus.hpp"

namespace kv {
namespace {

class SecretStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("KV_SECRET_SERVICE") == nullptr) GTEST_FAIL() << "run through with_secret_service.sh";
        auto opened = store_->open("com.brenvale.kelvarion", "launcher");
        ASSERT_TRUE(opened);
        entry_ = std::move(*opened);
    }
    void TearDown() override {
        if (entry_) entry_->delete_secret();
    }
    std::shared_ptr<CredentialStore> store_ = make_secret_service_store();
    std::unique_ptr<CredentialEntry> entry_;
};

TEST_F(SecretStoreTest, StoresReadsReplacesAndDeletes) {
    EXPECT_FALSE(entry_->read_secret());
    EXPECT_TRUE(entry_->delete_secret());  // nothing stored is fine
    ASSERT_TRUE(entry_->write_secret("first-secret"));
    ASSERT_TRUE(entry_->write_secret("second-secret"));
    EXPECT_EQ(entry_->read_secret(), std::string("second-secret"));
    // Another handle on the same entry sees the same single item.
    auto again = store_->open("com.brenvale.kelvarion", "launcher");
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)->read_secret(), std::string("second-secret"));
    auto other_user = store_->open("com.brenvale.kelvarion", "someone");
    ASSERT_TRUE(other_user);
    EXPECT_FALSE((*other_user)->read_secret());
    ASSERT_TRUE(entry_->delete_secret());
    EXPECT_FALSE(entry_->read_secret());
    EXPECT_TRUE(entry_->delete_secret());
}

TEST_F(SecretStoreTest, ItemCarriesServiceAndUserAttributes) {
    ASSERT_TRUE(entry_->write_secret("attr-secret"));
    // Found by the two attributes alone, as any other tool of the desktop would.
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>("com.brenvale.kelvarion"));
    g_hash_table_insert(attributes, const_cast<char*>("user"), const_cast<char*>("launcher"));
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, nullptr);
    ASSERT_NE(service, nullptr);
    GList* items = secret_service_search_sync(service, nullptr, attributes,
                                              static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                                                             SECRET_SEARCH_LOAD_SECRETS),
                                              nullptr, nullptr);
    EXPECT_EQ(g_list_length(items), 1u);
    g_list_free_full(items, g_object_unref);
    g_object_unref(service);
    g_hash_table_unref(attributes);
}

TEST_F(SecretStoreTest, SecretThatIsNotTextReadsAsNothing) {
    static const SecretSchema schema = {
        "any.other.Schema",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"user", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    const char bytes[] = {'a', '\xff', '\xfe', 'b'};
    SecretValue* value = secret_value_new(bytes, sizeof bytes, "application/octet-stream");
    GError* error = nullptr;
    ASSERT_TRUE(secret_password_store_binary_sync(&schema, SECRET_COLLECTION_DEFAULT, "odd", value, nullptr, &error,
                                                  "service", "com.brenvale.kelvarion", "user", "launcher", nullptr));
    secret_value_unref(value);
    EXPECT_FALSE(entry_->read_secret());
    EXPECT_TRUE(entry_->delete_secret());
}

// Each case runs in a process of its own (see with_secret_service.sh), so pointing this
// one at another bus before its first store call is enough. A bus that cannot be
// reached is not kept, a reached one is: first no bus, then one without the service.
TEST(SecretStoreWithoutService, NothingIsStoredAndNothingToDelete) {
    test::BareSessionBus bare;
    ASSERT_FALSE(bare.address().empty()) << "dbus-daemon did not start";
    test::TempDir nowhere;
    const std::string buses[] = {"unix:path=" + (nowhere.path() / "no-bus").string(), bare.address()};
    for (const auto& bus : buses) {
        test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus);
        auto entry = make_secret_service_store()->open("com.brenvale.kelvarion", "launcher");
        ASSERT_TRUE(entry);
        EXPECT_EQ((*entry)->read_secret(), fail(Error::storage)) << bus;
        EXPECT_TRUE((*entry)->delete_secret()) << bus;
        EXPECT_EQ((*entry)->write_secret("a-secret"), fail(Error::storage)) << bus;
    }
}

}  // namespace
}  // namespace kv
