/*
 * Picks the translation route from the provider id and runs it. An "openrouter:" id goes to
 * openrouter_path, which reads the key, puts the text into the instruction and calls
 * translate_with_llm; the keyed ids go to the batch or chunk services, and other ids to the free
 * ones. Hosts, key reader and clock arrive through TranslateEnv, so a caller can point the same
 * code at other addresses.
 */
#include "translation/translate.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/http_status.hpp"
#include "ai/utf8.hpp"
#include "core/endpoints.hpp"
#include "core/text.hpp"
#include "translation/aws_sigv4.hpp"

namespace qlr::translation {

using nlohmann::json;

const std::string_view kDefaultTranslationInstruction =
    "Translate the following song lyrics into natural Korean. Output ONLY the Korean translation, with EXACTLY one "
    "line per input line, in the same order, preserving blank lines. No numbering, notes, romanization, or original "
    "text.\n\n{{lyrics}}";

TranslateEnv default_translate_env(ai::KeyReader keys) {
    return {default_free_hosts(), {default_keyed_hosts(), std::move(keys), unix_time_now},
            endpoint("openrouter", "https://openrouter.ai/api/v1")};
}

namespace {

// Gives an empty string for a non-object, a missing name or a value that is not a string, so
// callers may pass a null json and test only for empty.
std::string trimmed_text(const json& obj, const char* name) {
    if (!obj.is_object()) return {};
    auto it = obj.find(name);
    return it != obj.end() && it->is_string() ? std::string(trim_unicode(it->get_ref<const std::string&>())) : "";
}

Result<std::string> openrouter_path(std::string_view text, std::string_view model, const TranslateEnv& env) {
    // An unset key reader counts as no key, and a key made of blanks is trimmed to nothing and
    // refused the same way.
    std::optional<std::string> key = env.keyed.keys ? env.keyed.keys("openrouter") : std::nullopt;
    if (key) key = std::string(trim_unicode(*key));
    if (!key || key->empty()) return fail("OpenRouter API key not set (Settings ▸ Media)");
    QLR_TRY(HttpClient client, http_client());
    std::string prompt(kDefaultTranslationInstruction);
    const std::string marker = "{{lyrics}}";
    // The search resumes behind the inserted text; lyrics that themselves contain "{{lyrics}}"
    // would otherwise be replaced again without end.
    for (auto at = prompt.find(marker); at != std::string::npos; at = prompt.find(marker, at + text.size()))
        prompt.replace(at, marker.size(), text);
    auto out = translate_with_llm(client, env.openrouter, *key, model, prompt);
    // The message may quote the server's answer, so it passes through redact with the key before
    // it leaves this function.
    if (!out) return std::unexpected(ai::redact(std::move(out).error(), *key));
    return out;
}

}  // namespace

Result<std::string> translate_with_llm(const HttpClient& client, std::string_view base, std::string_view key,
                                       std::string_view model, std::string_view prompt) {
    const std::string url = ai::strip_trailing_slashes(ai::endpoint_candidates(base).front()) + "/chat/completions";
    if (!key.empty()) QLR_CHECK(check_keyed_address(url, "OpenRouter"));
    json messages = json::array({{{"role", "user"}, {"content", std::string(prompt)}}});
    HttpRequest req = ai::ai_request("POST", url, ai::chat_headers(false, key),
                                     ai::chat_body(std::move(messages), 0.3, model, false).dump());
    auto sent = client.send(req);
    if (!sent) return std::unexpected(network_error(sent.error()));
    ai::remember_routed_via(sent->headers);
    if (sent->status < 200 || sent->status > 299) {
        // Only the {"error": {"message": ...}} object form is read here.
        const json* m = nullptr;
        // Exceptions are off: a body that is not JSON gives a discarded value, and the message
        // falls back to the first 200 characters of the body. m points into j, so j must live
        // until the message is copied.
        auto j = json::parse(sent->body, nullptr, false);
        if (!j.is_discarded() && j.is_object())
            if (auto e = j.find("error"); e != j.end() && e->is_object())
                if (auto t = e->find("message"); t != e->end() && t->is_string()) m = &*t;
        std::string message = m ? m->get<std::string>() : first_chars(sent->body, 200);
        return fail(fmt::format("LLM HTTP {}: {}", status_line(sent->status), message));
    }
    QLR_TRY(json answer, ai::decode_json_body(sent->body));
    json message;
    if (answer.is_object())
        if (auto c = answer.find("choices"); c != answer.end() && c->is_array() && !c->empty() && c->front().is_object())
            if (auto m = c->front().find("message"); m != c->front().end()) message = *m;
    // The first field that is not blank wins, so reasoning text is returned only when content is
    // missing or blank. Without a usable choice, message stays null and the loop finds nothing.
    for (const char* field : {"content", "reasoning_content", "reasoning"})
        if (auto t = trimmed_text(message, field); !t.empty()) return t;
    return std::unexpected(AppError::not_found("LLM returned an empty response"));
}

Result<std::string> translate_to_korean(std::string_view text, std::string_view provider,
                                        const TranslateOptions& options, const TranslateEnv& env) {
    // The prefix has 11 characters, so "openrouter:a/b" gives the model "a/b".
    if (provider.size() > 10 && provider.starts_with("openrouter:"))
        return openrouter_path(text, provider.substr(11), env);
    QLR_TRY(HttpClient client, http_client());
    if (provider == "deepl" || provider == "microsoft" || provider == "googlecloud")
        return translate_line_batches(client, provider, text, options, env.keyed);
    if (provider == "libretranslate" || provider == "papago" || provider == "amazon")
        return translate_chunks_in_turn(client, provider, text, options, env.keyed);
    return translate_free_path(client.options(), free_service_for(provider), env.free, text);
}

}  // namespace qlr::translation
