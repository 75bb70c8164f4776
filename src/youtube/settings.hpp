#pragma once
// The video site's web-client key. It is configuration, not source text: the build embeds
// config/youtube.json, and a file of that name beside the program replaces it. The key never
// goes into a log, an error text or an answer.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qlr::yt {

inline constexpr std::string_view kConfigFileName = "youtube.json";

// The key in effect for this process (read once).
const std::string& web_api_key();

// The string member "web_api_key" of a configuration text; none when it has none.
std::optional<std::string> key_from_config(std::string_view text);
std::optional<std::string> key_from_file(const std::filesystem::path& file);

// The built-in key, with a readable override file taking its place.
std::string resolve_web_api_key(const std::optional<std::filesystem::path>& override_file);

}  // namespace qlr::yt
