/*
 * Sends one prompt to a chat service and returns its whole answer, or fetches the ids of the
 * models a service offers. Both calls take the same path: read the key, check that it may go to
 * the base address, walk the candidate addresses, decode the JSON. The network part sits in a
 * lambda, so that an error from any of its steps passes through one redaction before it leaves.
 * What outlives a call is the route that chat_once hands to remember_routed_via.
 */
#include "ai/chat.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace qlr::ai {

Result<std::string> chat_once(std::string_view base, std::string_view account, std::string_view model,
                              std::string_view prompt, const KeyReader& keys) {
    QLR_TRY(std::optional<std::string> key, read_key(account, keys));
    const std::string k = key.value_or("");
    // Must come before run(), since the walk puts the key into the Authorization header of its
    // very first request.
    QLR_CHECK(check_key_address(base, k));
    auto run = [&]() -> Result<std::string> {
        QLR_TRY(HttpClient client, ai_http_client());
        nlohmann::json messages = nlohmann::json::array();
        messages.push_back({{"role", "user"}, {"content", std::string(prompt)}});
        // Built once; each candidate's request gets its own copy, so a second try sends the same
        // bytes as the first.
        const std::string body = chat_body(std::move(messages), 0.3, model, false).dump();
        QLR_TRY(HttpResponse resp, walk_candidates(
                                       client, base, "/chat/completions",
                                       [&](std::string url) {
                                           return ai_request("POST", std::move(url), chat_headers(false, k), body);
                                       },
                                       "LLM: no endpoint answered"));
        remember_routed_via(resp.headers);
        QLR_TRY(nlohmann::json answer, decode_json_body(resp.body));
        // Stays an empty object when `choices` is missing, empty or no array. parse_stream_delta
        // then yields two empty texts and the call ends as not found.
        nlohmann::json choice = nlohmann::json::object();
        if (answer.is_object())
            if (auto it = answer.find("choices"); it != answer.end() && it->is_array() && !it->empty())
                choice = it->front();
        Delta d = parse_stream_delta(choice);
        // Blank content gives way to the reasoning text, and either one is returned trimmed:
        // content " " with reasoning " 42 " returns "42".
        if (auto c = trim_unicode(d.content); !c.empty()) return std::string(c);
        if (auto r = trim_unicode(d.reasoning); !r.empty()) return std::string(r);
        return std::unexpected(AppError::not_found("LLM returned an empty response"));
    };
    auto out = run();
    if (!out) return std::unexpected(redact(std::move(out).error(), k));
    return out;
}

// An entry gives its string `id`, else its string `name`, else nothing.
// {"data":[{"id":"b"},{"name":"a"},{"id":"b"}]} gives a, b. An answer with neither list gives an
// empty vector, not an error.
std::vector<std::string> model_ids(const nlohmann::json& answer) {
    std::vector<std::string> ids;
    const nlohmann::json* list = nullptr;
    if (answer.is_object()) {
        if (auto it = answer.find("data"); it != answer.end() && it->is_array())
            list = &*it;
        else if (auto m = answer.find("models"); m != answer.end() && m->is_array())
            list = &*m;
    }
    if (!list) return ids;
    for (const auto& entry : *list) {
        if (!entry.is_object()) continue;
        if (auto id = entry.find("id"); id != entry.end() && id->is_string())
            ids.push_back(id->get<std::string>());
        else if (auto name = entry.find("name"); name != entry.end() && name->is_string())
            ids.push_back(name->get<std::string>());
    }
    // Has to run before the erase below, because std::unique drops only equal neighbours.
    std::ranges::sort(ids);
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

Result<std::vector<std::string>> list_models(std::string_view base, std::string_view account,
                                             const KeyReader& keys) {
    QLR_TRY(std::optional<std::string> key, read_key(account, keys));
    const std::string k = key.value_or("");
    QLR_CHECK(check_key_address(base, k));
    auto run = [&]() -> Result<std::vector<std::string>> {
        QLR_TRY(HttpClient client, ai_http_client());
        QLR_TRY(HttpResponse resp, walk_candidates(
                                       client, base, "/models",
                                       [&](std::string url) {
                                           return ai_request("GET", std::move(url), auth_headers(k), {});
                                       },
                                       "Base URL이 비어 있습니다"));
        QLR_TRY(nlohmann::json answer, decode_json_body(resp.body));
        return model_ids(answer);
    };
    auto out = run();
    if (!out) return std::unexpected(redact(std::move(out).error(), k));
    return out;
}

}  // namespace qlr::ai
