/*
 * Picks models for the gateway's translation profile and stores them there as a ranked list.
 * ensure_translation_profile drives it through gateway_call: it finds or creates the profile,
 * stops if models are already listed in it, and otherwise passes the gateway's model list through
 * choose_models and reorder_entries. The filters are plain predicates over one model's JSON, and
 * their order in kFilters is the ranking.
 */
#include "freellmapi/profile.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>

#include "core/http.hpp"
#include "freellmapi/client.hpp"

namespace qlr::freellmapi {

namespace {

// A missing field, a value that is not a string and an element that is not an object all read as
// empty, so the filters can be run on whatever the gateway answers without throwing.
std::string text_of(const nlohmann::json& model, const char* name) {
    if (!model.is_object()) return {};
    auto it = model.find(name);
    return it != model.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Every name looked for is ASCII, and no other character lower-cases into one of them
// inside such a name, so ASCII lower case finds exactly what full Unicode casing would.
std::string model_name(const nlohmann::json& model) { return lower_ascii(text_of(model, "modelId")); }

// The platform is compared whole and case-sensitively, unlike the model name, which is lower-cased
// and searched for parts.
bool platform_is(const nlohmann::json& model, std::initializer_list<std::string_view> names) {
    std::string p = text_of(model, "platform");
    return std::ranges::find(names, p) != names.end();
}

bool contains_any(const std::string& s, std::initializer_list<std::string_view> parts) {
    return std::ranges::any_of(parts, [&](std::string_view part) { return s.find(part) != std::string::npos; });
}

constexpr std::array<ModelFilter, 4> kFilters = {prefer_gemma, prefer_kilo_flagship, prefer_kilo_chat,
                                                 prefer_llama_fast};

std::optional<std::int64_t> id_of(const nlohmann::json& v) {
    if (!v.is_object()) return std::nullopt;
    auto it = v.find("id");
    return it == v.end() ? std::nullopt : integer_id(*it);
}

}  // namespace

bool prefer_gemma(const nlohmann::json& model) {
    return contains_any(model_name(model), {"gemma-4-31b"}) && platform_is(model, {"openrouter", "google", "nvidia"});
}

bool prefer_kilo_flagship(const nlohmann::json& model) {
    return platform_is(model, {"kilo"}) &&
           contains_any(model_name(model), {"nemotron-3-ultra", "minimax-m3.1-flash", "nemotron-3.5-super"});
}

// An exclusion list: a kilo model passes unless its name holds one of these parts, so models with
// new names are taken without a change here.
bool prefer_kilo_chat(const nlohmann::json& model) {
    return platform_is(model, {"kilo"}) &&
           !contains_any(model_name(model), {"safety", "guard", "embed", "code", "omni", "vl:"});
}

bool prefer_llama_fast(const nlohmann::json& model) {
    return contains_any(model_name(model), {"llama-3.3-70b"}) && platform_is(model, {"cerebras", "groq"});
}

std::span<const ModelFilter> preference_filters() { return kFilters; }

std::vector<std::int64_t> choose_models(const nlohmann::json& models) {
    std::vector<std::int64_t> chosen;
    if (!models.is_array()) return chosen;
    // Filters outside, models inside: a match of an earlier filter outranks a later one's wherever
    // it stands in the list. With 10 = llama-3.3-70b on groq listed before 20 = gemma-4-31b on
    // google, the result is {20, 10}.
    for (auto filter : kFilters)
        for (const auto& m : models) {
            auto id = id_of(m);
            // A kilo minimax-m3.1-flash passes both the flagship and the chat filter; the search
            // keeps it once, at its earlier place.
            if (id && filter(m) && std::ranges::find(chosen, *id) == chosen.end()) chosen.push_back(*id);
        }
    return chosen;
}

nlohmann::json reorder_entries(const std::vector<std::int64_t>& ids) {
    nlohmann::json out = nlohmann::json::array();
    for (size_t i = 0; i < ids.size(); ++i)
        out.push_back({{"modelDbId", ids[i]}, {"priority", i + 1}, {"enabled", true}});
    return out;
}

Result<void> ensure_translation_profile(std::string_view base, std::string_view token) {
    // The keyless kilo entry, once: adding it at every connect would pile up copies.
    if (auto keys = gateway_call(base, token, "GET", "/api/keys")) {
        auto listed = listed_platforms(*keys);
        // Failing to list or add keys does not end the call; the profile is still set up with
        // whatever models the gateway has.
        if (std::ranges::find(listed, "kilo") == listed.end())
            (void)gateway_call(base, token, "POST", "/api/keys", nlohmann::json{{"platform", "kilo"}});
    }

    QLR_TRY(auto profiles, gateway_call(base, token, "GET", "/api/profiles"));
    std::optional<std::int64_t> id;
    if (profiles.is_array()) {
        auto it = std::ranges::find_if(profiles, [](const nlohmann::json& p) {
            return text_of(p, "name") == kProfileName;
        });
        if (it != profiles.end()) id = id_of(*it);
    }
    if (!id) {
        nlohmann::json create = {{"name", kProfileName}, {"emoji", "\xF0\x9F\x8C\x90"}, {"empty", true}};
        QLR_TRY(auto made, gateway_call(base, token, "POST", "/api/profiles", create));
        id = id_of(made);
        if (!id) return fail("freellmapi: 묶음을 만들지 못했습니다");
    }

    auto listed = gateway_call(base, token, "GET", fmt::format("/api/profiles/{}/models", *id));
    if (listed && listed->is_array() && !listed->empty()) return {};

    QLR_TRY(auto models, gateway_call(base, token, "GET", "/api/models"));
    auto chosen = choose_models(models);
    // No match counts as success; the profile stays empty, so a later call tries to fill it again.
    if (chosen.empty()) return {};
    QLR_TRY(auto reordered,
            gateway_call(base, token, "PUT", fmt::format("/api/profiles/{}/reorder", *id), reorder_entries(chosen)));
    (void)reordered;
    return {};
}

}  // namespace qlr::freellmapi
