#pragma once
// Finding a gateway that runs on this computer for this user: the port its config file
// names (else the fixed ones), a ping, and the platform's word on who owns the listener.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qlr::freellmapi {

inline constexpr std::uint16_t kFallbackPorts[] = {31415, 3001};

// The gateway's config file: "Library/Application Support/FreeLLMAPI/config.json" under
// the home folder on macOS, "FreeLLMAPI/config.json" under ${XDG_CONFIG_HOME:-~/.config}
// elsewhere. The home folder is HOME, else USERPROFILE, else the current folder.
std::filesystem::path gateway_config_path();

// The port a config file's text names: a JSON integer 1-65535 in `port`, else none.
std::optional<std::uint16_t> configured_port(std::string_view config_text);

// Ports to try: only the configured one when there is one (a named port is the gateway's
// own word on where it listens; trying the fixed ones as well could reach some other
// service), else the fixed ones.
std::vector<std::uint16_t> port_candidates(const std::optional<std::string>& config_text);

std::string local_base(std::uint16_t port);

struct LocalSearch {
    std::optional<std::string> base;     // a gateway of this user that answers
    std::optional<std::string> refused;  // one that answers but is not this user's
};
LocalSearch search_local_gateway();

// The base of this user's gateway on this computer, or none.
inline std::optional<std::string> find_local_gateway() { return search_local_gateway().base; }

}  // namespace qlr::freellmapi
