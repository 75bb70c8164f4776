#include "freellmapi/discovery.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "core/fileio.hpp"
#include "freellmapi/client.hpp"
#include "freellmapi/platform.hpp"

namespace qlr::freellmapi {

namespace {

std::filesystem::path env_path(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? std::filesystem::path(v) : std::filesystem::path();
}

std::filesystem::path home_folder() {
    auto home = env_path("HOME");
    return home.empty() ? env_path("USERPROFILE") : home;
}

std::mutex g_platform_mutex;
std::shared_ptr<GatewayPlatform> g_platform;

}  // namespace

std::filesystem::path gateway_config_path() {
#ifdef __APPLE__
    return home_folder() / "Library/Application Support/FreeLLMAPI/config.json";
#else
    // A relative XDG_CONFIG_HOME is not valid and is ignored, as the convention says.
    auto config = env_path("XDG_CONFIG_HOME");
    if (config.empty() || config.is_relative()) config = home_folder() / ".config";
    return config / "FreeLLMAPI/config.json";
#endif
}

std::optional<std::uint16_t> configured_port(std::string_view config_text) {
    auto j = nlohmann::json::parse(config_text, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    auto it = j.find("port");
    if (it == j.end() || !it->is_number_integer()) return std::nullopt;
    // Out of range counts as none: cutting 70000 to 16 bits would name another service's port.
    if (it->is_number_unsigned()) {
        auto u = it->get<std::uint64_t>();
        if (u >= 1 && u <= 65535) return static_cast<std::uint16_t>(u);
        return std::nullopt;
    }
    auto i = it->get<std::int64_t>();
    if (i >= 1 && i <= 65535) return static_cast<std::uint16_t>(i);
    return std::nullopt;
}

std::vector<std::uint16_t> port_candidates(const std::optional<std::string>& config_text) {
    // The configured port goes first, but a gateway still on a usual port is found too
    // (an old config file left behind, or a gateway started by hand).
    std::vector<std::uint16_t> ports;
    if (config_text)
        if (auto port = configured_port(*config_text)) ports.push_back(*port);
    for (auto port : kFallbackPorts)
        if (std::ranges::find(ports, port) == ports.end()) ports.push_back(port);
    return ports;
}

std::string local_base(std::uint16_t port) { return fmt::format("http://127.0.0.1:{}", port); }

LocalSearch search_local_gateway() {
    auto text = read_text_file_if_exists(gateway_config_path());
    std::optional<std::string> config = text ? *text : std::nullopt;
    LocalSearch found;
    auto platform = gateway_platform();
    for (auto port : port_candidates(config)) {
        std::string base = local_base(port);
        if (!gateway_ping(base)) continue;
        // A gateway of another user of this computer would take this user's keys.
        if (!platform->listener_is_mine(port)) {
            if (!found.refused) found.refused = base;
            continue;
        }
        found.base = std::move(base);
        return found;
    }
    return found;
}

void install_gateway_platform(std::shared_ptr<GatewayPlatform> platform) {
    std::lock_guard l(g_platform_mutex);
    g_platform = std::move(platform);
}

std::shared_ptr<GatewayPlatform> gateway_platform() {
    std::lock_guard l(g_platform_mutex);
    if (!g_platform) g_platform = native_gateway_platform();
    return g_platform;
}

}  // namespace qlr::freellmapi
