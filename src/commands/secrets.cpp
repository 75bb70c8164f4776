/*
 * Saves, clears and reports keychain entries by account name; no handler puts a key into its
 * answer.
 */
#include "commands/secrets.hpp"

#include "secrets/keychain.hpp"

namespace qlr {

Result<Answer> cmd_secret_save(const Args& a, App&) {
    QLR_TRY(std::string account, a.text("account"));
    QLR_TRY(std::string key, a.text("key"));
    QLR_CHECK(keychain_set(account, key));
    return Answer::null();
}

Result<Answer> cmd_secret_clear(const Args& a, App&) {
    QLR_TRY(std::string account, a.text("account"));
    // No result is looked at, so the command answers null once the account was read.
    keychain_delete(account);
    return Answer::null();
}

Result<Answer> cmd_secrets_status(const Args& a, App&) {
    QLR_TRY(std::vector<std::string> accounts, a.texts("accounts"));
    nlohmann::json out = nlohmann::json::array();
    // One text per account in the order asked, repeats included, so the page can match answers by
    // position.
    for (const auto& account : accounts) out.push_back(std::string(key_origin_text(key_origin(account))));
    return Answer::of(out);
}

}  // namespace qlr
