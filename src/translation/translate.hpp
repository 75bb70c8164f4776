#pragma once
// `translate_text`: a text into Korean through the service the provider id names.

#include <string>
#include <string_view>

#include "translation/free.hpp"
#include "translation/keyed.hpp"

namespace qlr::translation {

struct TranslateEnv {
    FreeHosts free;
    KeyedEnv keyed;
    std::string openrouter;  // the OpenRouter API base, ending in "/v1"
};
TranslateEnv default_translate_env(ai::KeyReader keys);

// The instruction of the OpenRouter path; "{{lyrics}}" is the place of the text.
extern const std::string_view kDefaultTranslationInstruction;

Result<std::string> translate_to_korean(std::string_view text, std::string_view provider,
                                        const TranslateOptions& options, const TranslateEnv& env);

// One chat-completions request through the general client, for the OpenRouter path.
Result<std::string> translate_with_llm(const HttpClient& client, std::string_view base, std::string_view key,
                                       std::string_view model, std::string_view prompt);

}  // namespace qlr::translation
