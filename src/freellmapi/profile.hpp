#pragma once
// The gateway's translation profile: it must exist, and when it is new or empty it is
// filled with the gateway's models in this program's order of preference.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace qlr::freellmapi {

using ModelFilter = bool (*)(const nlohmann::json& model);

bool prefer_gemma(const nlohmann::json& model);
bool prefer_kilo_flagship(const nlohmann::json& model);
bool prefer_kilo_chat(const nlohmann::json& model);
bool prefer_llama_fast(const nlohmann::json& model);

// The filters in the order they are tried.
std::span<const ModelFilter> preference_filters();

// The database ids of the model list chosen by the filters in turn, without repeats;
// elements without an integer `id` are never chosen.
std::vector<std::int64_t> choose_models(const nlohmann::json& models);

// The reorder body: one {modelDbId, priority, enabled} per chosen id, priorities from 1.
nlohmann::json reorder_entries(const std::vector<std::int64_t>& ids);

// Makes sure "cindral-translate" exists and is not empty. Adds the keyless "kilo" key
// entry first unless the gateway already lists one; never changes a non-empty profile.
Result<void> ensure_translation_profile(std::string_view base, std::string_view token);

}  // namespace qlr::freellmapi
