#include "secrets/libsecret_keychain.hpp"

#include <libsecret/secret.h>

namespace qlr {

namespace {

// Items of any application that uses the same two attributes match, whatever schema name
// they were stored under, as on a macOS keychain.
const SecretSchema* schema() {
    static const SecretSchema s = {
        "com.harrowmint.GenericPassword",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
    };
    return &s;
}

// The attribute table borrows the two texts; it must not outlive them.
struct Attributes {
    GHashTable* table;
    Attributes(const std::string& service, const std::string& account)
        : table(g_hash_table_new(g_str_hash, g_str_equal)) {
        g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
        g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    }
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
};

std::string take_message(GError* error) {
    std::string text = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

}  // namespace

std::optional<std::string> LibsecretKeychain::find(const std::string& service, const std::string& account) {
    Attributes attrs(service, account);
    GError* error = nullptr;
    SecretValue* value = secret_password_lookupv_binary_sync(schema(), attrs.table, nullptr, &error);
    if (error) g_error_free(error);
    if (!value) return std::nullopt;
    gsize len = 0;
    const gchar* data = secret_value_get(value, &len);
    std::optional<std::string> out(std::string(data ? data : "", data ? len : 0));
    secret_value_unref(value);
    return out;
}

std::expected<void, KeychainSaveFailure> LibsecretKeychain::save(const std::string& service,
                                                                 const std::string& account, const std::string& key) {
    GError* error = nullptr;
    // Without a session bus or a Secret Service there is no keychain at all, which is told
    // apart from a keychain that refuses the item.
    SecretService* svc = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!svc) return std::unexpected(KeychainSaveFailure{KeychainSaveFailure::Kind::Unreachable, take_message(error)});
    g_object_unref(svc);

    Attributes attrs(service, account);
    // Storing under the same attributes replaces the data of the existing item.
    if (!secret_password_storev_sync(schema(), attrs.table, SECRET_COLLECTION_DEFAULT, service.c_str(), key.c_str(),
                                     nullptr, &error))
        return std::unexpected(KeychainSaveFailure{KeychainSaveFailure::Kind::Refused, take_message(error)});
    return {};
}

void LibsecretKeychain::remove(const std::string& service, const std::string& account) {
    Attributes attrs(service, account);
    GError* error = nullptr;
    secret_password_clearv_sync(schema(), attrs.table, nullptr, &error);
    if (error) g_error_free(error);
}

}  // namespace qlr
