#pragma once
// The one-shot AI commands: one prompt, one answer; and a provider's model list.

#include <string>
#include <string_view>
#include <vector>

#include "ai/client.hpp"

namespace qlr::ai {

Result<std::string> chat_once(std::string_view base, std::string_view account, std::string_view model,
                              std::string_view prompt, const KeyReader& keys);

// The provider's model ids, sorted by bytes, without repeats.
Result<std::vector<std::string>> list_models(std::string_view base, std::string_view account,
                                             const KeyReader& keys);

// The model ids of a model-list answer (`data`, else `models`), sorted, without repeats.
std::vector<std::string> model_ids(const nlohmann::json& answer);

}  // namespace qlr::ai
