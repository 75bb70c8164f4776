/*
 * Reads the text, the provider and two optional settings from the page's arguments, hands them to
 * the translator and answers its text as a JSON string.
 */
#include "commands/translation.hpp"

#include "secrets/keychain.hpp"
#include "translation/translate.hpp"

namespace qlr {

Result<Answer> cmd_translate_text(const Args& a, App&) {
    QLR_TRY(std::string text, a.text("text"));
    QLR_TRY(std::string provider, a.text("provider"));
    translation::TranslateOptions options;
    QLR_TRY(options.region, a.opt_text("region"));
    QLR_TRY(options.instance_url, a.opt_text("instanceUrl"));
    // The translator gets keychain access as a function that looks up one account name.
    const auto env =
        translation::default_translate_env([](std::string_view account) { return keychain_get(account); });
    QLR_TRY(std::string out, translation::translate_to_korean(text, provider, options, env));
    return Answer::of(nlohmann::json(out));
}

}  // namespace qlr
