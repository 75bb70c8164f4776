/*
 * Filters the provider table by one keychain lookup per row, made afresh on each call rather than
 * remembered here.
 */
#include "freellmapi/providers.hpp"

#include <fmt/format.h>

#include "secrets/keychain.hpp"

namespace qlr::freellmapi {

std::vector<ProviderRow> providers_with_keys() {
    std::vector<ProviderRow> out;
    for (const auto& row : kAiProviders)
        if (keychain_get(fmt::format("aiprov:{}", row.provider))) out.push_back(row);
    return out;
}

}  // namespace qlr::freellmapi
