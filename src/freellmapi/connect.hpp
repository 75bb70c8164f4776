#pragma once
// The page's gateway work: connecting (a typed address with its key, or this computer's
// gateway with the key it hands out), the status the settings page polls, and copying
// this program's provider keys into the gateway.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "freellmapi/job.hpp"

namespace qlr::freellmapi {

// The keychain account of the gateway's integrated key.
inline constexpr std::string_view kKeyAccount = "aiprov:freellmapi";
// Label of the keys copied into the gateway.
inline constexpr std::string_view kImportLabel = "Quillora 에서";
inline constexpr int kLaunchAttempts = 40;

// The address typed on the page: trimmed, trailing "/" removed, then every trailing "/v1".
std::string normalise_base(std::string_view typed);

// For a gateway found on this computer: probe, translation profile, integrated key into
// the keychain; answers the base.
Result<std::string> auto_connect(const std::string& base);

// A typed base (not blank): ping, then the trimmed key into the keychain. Otherwise this
// computer's gateway, launched first when it is installed but not running.
Result<std::string> connect_gateway(const std::optional<std::string>& base, const std::optional<std::string>& key);

struct GatewayStatus {
    bool installed = false;
    std::string base;
    bool up = false;
    bool remote = false;
    bool local = false;
    std::vector<std::string> platforms;
    bool profile = false;
    std::vector<std::string> importable;
    std::optional<std::string> last_routed;
    std::optional<InstallJob> job;
    nlohmann::ordered_json to_json() const;
};

// Never fails for reasons of the gateway: the fields tell what was found.
GatewayStatus gateway_status(std::string_view saved_base);

struct ImportResult {
    std::string base;                    // where the keys went
    std::vector<std::string> platforms;  // the gateway platforms whose keys were copied
    nlohmann::ordered_json to_json() const;
};

// Copies the keys of providers the gateway holds no key for into this user's gateway on
// this computer (never into another user's), then ensures the translation profile.
Result<ImportResult> import_keys();

// The step texts the page shows.
std::string refused_text(std::string_view base);

}  // namespace qlr::freellmapi
