#include "platform/secret_store.hpp"

#include <libsecret/secret.h>

#include <string>

#include "core/utf8.hpp"

namespace kv {
namespace {

const SecretSchema* schema() {
    // Items are found by their attributes alone, whoever wrote them.
    static const SecretSchema kSchema = {
        "com.brenvale.kelvarion.Credential",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &kSchema;
}

// Nothing to talk to: no session bus, or no Secret Service on it (none running and
// none that the bus could start). Nothing can have been stored there either. A
// service that is there but fails or answers late is another matter.
bool no_secret_service(const GError* error) {
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
        return true;
    }
    GError* bus_error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &bus_error);
    if (bus == nullptr) {
        g_error_free(bus_error);
        return true;
    }
    g_object_unref(bus);
    return false;
}

class SecretServiceEntry : public CredentialEntry {
public:
    SecretServiceEntry(std::string service, std::string user) : service_(std::move(service)), user_(std::move(user)) {}

    Result<std::string> read_secret() override {
        GError* error = nullptr;
        SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &error, "service", service_.c_str(),
                                                                "user", user_.c_str(), nullptr);
        if (error != nullptr) g_error_free(error);
        if (value == nullptr) return fail(Error::storage);
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        std::string secret(bytes, length);
        secret_value_unref(value);
        if (!is_valid_utf8(secret)) return fail(Error::storage);
        return secret;
    }

    Result<void> write_secret(std::string_view secret) override {
        std::string text(secret);
        GError* error = nullptr;
        gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "Kelvarion sign-in", text.c_str(),
                                                 nullptr, &error, "service", service_.c_str(), "user", user_.c_str(),
                                                 nullptr);
        std::fill(text.begin(), text.end(), '\0');
        if (error != nullptr) g_error_free(error);
        if (!ok) return fail(Error::storage);
        return {};
    }

    Result<void> delete_secret() override {
        GError* error = nullptr;
        // FALSE without an error means nothing was stored, which is fine; so is a
        // desktop without any Secret Service, where nothing can be stored.
        secret_password_clear_sync(schema(), nullptr, &error, "service", service_.c_str(), "user", user_.c_str(),
                                   nullptr);
        if (error != nullptr) {
            bool nothing_there = no_secret_service(error);
            g_error_free(error);
            if (!nothing_there) return fail(Error::storage);
        }
        return {};
    }

private:
    std::string service_;
    std::string user_;
};

class SecretServiceStore : public CredentialStore {
public:
    Result<std::unique_ptr<CredentialEntry>> open(std::string_view service, std::string_view user) override {
        return std::make_unique<SecretServiceEntry>(std::string(service), std::string(user));
    }
};

}  // namespace

std::shared_ptr<CredentialStore> make_secret_service_store() { return std::make_shared<SecretServiceStore>(); }

}  // namespace kv
