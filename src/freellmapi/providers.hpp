#pragma once
// The application's AI providers whose keys the gateway can take over, each with the
// gateway's name for the same service.

#include <string_view>
#include <vector>

namespace qlr::freellmapi {

struct ProviderRow {
    std::string_view provider;  // its key lives under "aiprov:{provider}"
    std::string_view platform;  // the gateway's name for it
    bool operator==(const ProviderRow&) const = default;
};

inline constexpr ProviderRow kAiProviders[] = {
    {"googleai", "google"}, {"nvidia", "nvidia"},     {"openrouter", "openrouter"},
    {"groq", "groq"},       {"cerebras", "cerebras"}, {"mistral", "mistral"},
};

// The rows whose provider has a key stored here, in table order; the keys are not kept.
std::vector<ProviderRow> providers_with_keys();

}  // namespace qlr::freellmapi
