#pragma once
// The local AI gateway's management API: whether a gateway answers, the desktop session
// that grants a management token, authorised JSON calls with their error text, and the
// probe of the gateway's key, platforms and profiles.

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/http.hpp"

namespace qlr::freellmapi {

inline constexpr std::chrono::milliseconds kPingTimeout{1500};
inline constexpr std::chrono::seconds kCallTimeout{20};
inline constexpr std::size_t kErrorBodyChars = 160;
// The translation profile the page sends AI translations to ("auto:cindral-translate").
inline constexpr std::string_view kProfileName = "cindral-translate";

// The AI client's settings, for web addresses only (a typed base is the page's input).
// Calls to this computer never pass a proxy (the HTTP client's loopback rule).
HttpClientOptions gateway_client_options();

// True when GET {base}/api/ping answers a JSON object whose `status` is exactly "ok"
// (within 1.5 s); the HTTP status is not looked at.
bool gateway_ping(std::string_view base);

// One management call: "http client: {}", "network: {}", or "freellmapi HTTP {} {}" with
// the gateway's `error.message` or the first 160 characters of its body. A success body
// that is not JSON is answered as a JSON text.
Result<nlohmann::json> gateway_call(std::string_view base, std::string_view token, std::string_view method,
                                    std::string_view path, const std::optional<nlohmann::json>& body = std::nullopt);

// The management token a gateway grants the desktop application on its own computer;
// empty when it grants none, whatever went wrong.
std::string desktop_session(std::string_view base);

struct GatewayProbe {
    std::string token;
    std::string api_key;
    std::vector<std::string> platforms;  // holding an enabled key, without repeats
    bool desktop = false;
    bool profile = false;
};

// The session, then the integrated key, the key list and the profile list; without a
// session it makes no further call.
Result<GatewayProbe> gateway_probe(std::string_view base);

// Platform names of the key list that hold an enabled key (a missing `enabled` counts as
// enabled), in the gateway's order, without repeats.
std::vector<std::string> enabled_platforms(const nlohmann::json& keys);
// Platform names of every element of the key list, enabled or not.
std::vector<std::string> listed_platforms(const nlohmann::json& keys);

// A JSON integer that fits a signed 64-bit value (gateway database ids).
std::optional<std::int64_t> integer_id(const nlohmann::json& v);

}  // namespace qlr::freellmapi
