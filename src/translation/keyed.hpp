#pragma once
// The keyed translation services: DeepL, Microsoft Translator and Google Cloud take lines
// in batches; LibreTranslate, Papago and Amazon Translate take chunks one after another.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ai/client.hpp"
#include "core/error.hpp"
#include "core/http.hpp"

namespace qlr::translation {

struct TranslateOptions {
    std::optional<std::string> instance_url;  // LibreTranslate
    std::optional<std::string> region;        // Microsoft (optional), Amazon (required)
};

struct KeyedHosts {
    std::string deepl_free;
    std::string deepl_paid;
    std::string microsoft;
    std::string google_cloud;
    std::string papago;
    std::string amazon;  // "{region}" stands for the region
};
KeyedHosts default_keyed_hosts();

struct KeyedEnv {
    KeyedHosts hosts;
    ai::KeyReader keys;
    std::function<Result<std::int64_t>()> clock;  // Unix seconds, for Amazon's signature
};

// A key goes over plain http only to this machine or its own networks (may_send_token);
// elsewhere the request is refused before it is sent, with "{service}: {kPlainHttpKeyText}".
inline constexpr const char* kPlainHttpKeyText = "the key goes over plain http only to this machine or a private address (use https)";
Result<void> check_keyed_address(std::string_view url, std::string_view service);

// "deepl", "microsoft", "googlecloud".
Result<std::string> translate_line_batches(const HttpClient& client, std::string_view provider, std::string_view text,
                                           const TranslateOptions& options, const KeyedEnv& env);
// "libretranslate", "papago", "amazon".
Result<std::string> translate_chunks_in_turn(const HttpClient& client, std::string_view provider,
                                             std::string_view text, const TranslateOptions& options,
                                             const KeyedEnv& env);

// Splits "first:second" at its first colon, both halves trimmed; `refusal` when a half is empty.
Result<std::pair<std::string, std::string>> split_key_pair(std::string_view key, std::string_view refusal);
Result<std::string> require_aws_region(const std::optional<std::string>& region);

}  // namespace qlr::translation
