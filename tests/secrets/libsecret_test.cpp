// The Secret Service keychain against a real, private gnome-keyring (run-with-keyring.sh).

#include <gtest/gtest.h>

#include <libsecret/secret.h>

#include <cstdlib>

#include "commands/secrets.hpp"
#include "secrets/keychain.hpp"
#include "secrets/libsecret_keychain.hpp"
#include "support/dispatch.hpp"
#include "support/skip.hpp"

namespace qlr {
namespace {

using nlohmann::json;

// Items as other applications store them: the same two attributes under a schema of their own.
const SecretSchema kOtherApp = {
    "org.example.OtherApp",
    SECRET_SCHEMA_NONE,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
};
// SECRET_SCHEMA_DONT_MATCH_NAME makes a search compare the attributes alone, so items saved by the
// keychain and those saved under kOtherApp are both found.
const SecretSchema kAnyItem = {
    "any",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
};

// A failed ASSERT leaves only this helper, not the test that called it; the test then goes on
// without the item.
void store_as_other_app(const char* service, const char* account, const char* data) {
    GError* error = nullptr;
    // The attribute names and values are variadic arguments, and the closing nullptr is what ends
    // them.
    ASSERT_TRUE(secret_password_store_sync(&kOtherApp, SECRET_COLLECTION_DEFAULT, "other", data, nullptr, &error,
                                           "service", service, "account", account, nullptr))
        << (error ? error->message : "");
}

// How many items carry exactly this service and account, whatever their schema.
int item_count(const char* service, const char* account) {
    GError* error = nullptr;
    // Without SECRET_SEARCH_ALL the search returns one match at most, and a duplicate item would
    // go unnoticed.
    GList* items = secret_password_search_sync(&kAnyItem, SECRET_SEARCH_ALL, nullptr, &error, "service", service,
                                               "account", account, nullptr);
    if (error) g_error_free(error);
    int n = static_cast<int>(g_list_length(items));
    // The caller owns both the list and a reference to each item, so both are released together.
    g_list_free_full(items, g_object_unref);
    return n;
}

class Libsecret : public testing::Test {
protected:
    void SetUp() override {
        // Only ever against the private keyring of the wrapper, never a person's own.
        const char* on = std::getenv("QLR_TEST_KEYRING");
        // An unset variable comes back as null, which a string_view must not be built from, so
        // that is tested first.
        if (!on || std::string_view(on) != "1") QLR_CANNOT_RUN("needs run-with-keyring.sh");
        install_keychain_backend(nullptr);  // the platform's own: the Secret Service
    }
    json run(CommandFn fn, std::string_view name, json args) {
        auto r = fn(Args(name, std::move(args)), app);
        if (!r) return json{{"error", error_text(r.error())}};
        return json::parse(r->json_text());
    }
    test::InlineApp app;
};

TEST_F(Libsecret, SavedKeyReadsBackTrimmedAndIsReplacedInPlace) {
    // The fixture does not empty the keyring between tests. This one relies on github being absent
    // at the start and removes it again at the end; a new test should use other accounts or clean
    // up likewise.
    EXPECT_EQ(keychain_get("github"), std::nullopt);
    EXPECT_EQ(run(cmd_secret_save, "secret_save", {{"account", "github"}, {"key", " ghp_first \n"}}), json(nullptr));
    EXPECT_EQ(keychain_get("github"), "ghp_first");
    EXPECT_EQ(run(cmd_secret_save, "secret_save", {{"account", "github"}, {"key", "ghp_second"}}), json(nullptr));
    EXPECT_EQ(keychain_get("github"), "ghp_second");
    // Reading back the second key would also succeed with two items stored; the count shows that
    // the save replaced the first.
    EXPECT_EQ(item_count("Quillora-github", "github"), 1);
    EXPECT_EQ(run(cmd_secrets_status, "secrets_status", {{"accounts", {"github"}}}), json({"own"}));

    EXPECT_EQ(run(cmd_secret_clear, "secret_clear", {{"account", "github"}}), json(nullptr));
    EXPECT_EQ(keychain_get("github"), std::nullopt);
    EXPECT_EQ(item_count("Quillora-github", "github"), 0);
    EXPECT_EQ(run(cmd_secret_clear, "secret_clear", {{"account", "github"}}), json(nullptr));
}

TEST_F(Libsecret, OtherApplicationsItemsAreReadButNeverDeleted) {
    store_as_other_app("Pebblewick-relay", "relay", "relay-sibling\n");
    store_as_other_app("Harrowmint-OpenRouter", "openrouter", "sk-or-maker");
    store_as_other_app("Harrowmint-discogs", "discogs", "dg-maker");

    EXPECT_EQ(keychain_get("relay"), "relay-sibling");
    EXPECT_EQ(keychain_get("openrouter"), "sk-or-maker");
    // The sibling's relay key counts as "own", the two maker-wide keys as "vel", and deepl, stored
    // nowhere, as "".
    EXPECT_EQ(run(cmd_secrets_status, "secrets_status", {{"accounts", {"relay", "openrouter", "discogs", "deepl"}}}),
              json({"own", "vel", "vel", ""}));

    ASSERT_TRUE(keychain_set("relay", "relay-own"));
    EXPECT_EQ(keychain_get("relay"), "relay-own");
    // Once the own item is gone, the sibling's key shows through again, which a delete matching by
    // account alone would have removed as well.
    keychain_delete("relay");
    EXPECT_EQ(keychain_get("relay"), "relay-sibling");
    EXPECT_EQ(item_count("Pebblewick-relay", "relay"), 1);

    // A blank save deletes the own item only.
    ASSERT_TRUE(keychain_set("discogs", "dg-own"));
    // A blank save reports success although it stores nothing.
    ASSERT_TRUE(keychain_set("discogs", "   "));
    EXPECT_EQ(item_count("Quillora-discogs", "discogs"), 0);
    EXPECT_EQ(keychain_get("discogs"), "dg-maker");
}

TEST_F(Libsecret, AccountTextIsOnlyAnAttribute) {
    // Quotes, a semicolon and an asterisk would change the meaning of a command or query built
    // from this text; as an attribute value they are compared literally.
    const std::string odd = "aiprov:my \"model\"; *";
    ASSERT_TRUE(keychain_set(odd, "k-odd"));
    EXPECT_EQ(keychain_get(odd), "k-odd");
    // The name up to its first quote finds nothing, so the account is neither cut there nor
    // matched by prefix.
    EXPECT_EQ(keychain_get("aiprov:my "), std::nullopt);
    keychain_delete(odd);
    EXPECT_EQ(keychain_get(odd), std::nullopt);
}

// Run on its own with a session bus address that leads nowhere (see CMakeLists.txt).
TEST(LibsecretWithoutBus, SaveIsUnreachableAndReadsFindNothing) {
    const char* on = std::getenv("QLR_TEST_NO_BUS");
    if (!on || std::string_view(on) != "1") QLR_CANNOT_RUN("needs a dead session bus address");
    install_keychain_backend(nullptr);
    // A read has no way to report a dead bus: it looks the same as having no key.
    EXPECT_EQ(keychain_get("github"), std::nullopt);
    // Nothing is returned to check; the point is that the call comes back without a bus.
    keychain_delete("github");
    auto r = keychain_set("github", "ghp_never");
    ASSERT_FALSE(r);
    // Only the prefix, the one for an unreachable keychain, is compared, as the detail after it
    // may differ between systems.
    EXPECT_TRUE(r.error().text.starts_with("security add-generic-password: ")) << r.error().text;
    EXPECT_EQ(r.error().text.find("ghp_never"), std::string::npos);
}

}  // namespace
}  // namespace qlr
