/*
 * Finds the web key by trying a configuration file in the executable's directory first and the
 * embedded configuration text second. Both sources pass through the same JSON check.
 */
#include "youtube/settings.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <system_error>

namespace qlr::yt {

// Generated from config/youtube.json at build time.
extern const char kBuiltinConfig[];
extern const std::size_t kBuiltinConfigSize;

namespace {
std::optional<std::filesystem::path> beside_program() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return std::nullopt;
    return exe.parent_path() / kConfigFileName;
}
}  // namespace

std::optional<std::string> key_from_config(std::string_view text) {
    // With exceptions turned off, malformed text gives a discarded value, which the next line
    // turns into "no key".
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    auto it = j.find("web_api_key");
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::string> key_from_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return key_from_config(text.str());
}

std::string resolve_web_api_key(const std::optional<std::filesystem::path>& override_file) {
    // An override that cannot be opened, is malformed or lacks a string key falls through to the
    // built-in text.
    if (override_file)
        if (auto key = key_from_file(*override_file)) return *key;
    return key_from_config(std::string_view(kBuiltinConfig, kBuiltinConfigSize)).value_or("");
}

const std::string& web_api_key() {
    // Initialised at the first call, once even with several threads; later edits to the file need
    // a restart.
    static const std::string key = resolve_web_api_key(beside_program());
    return key;
}

}  // namespace qlr::yt
