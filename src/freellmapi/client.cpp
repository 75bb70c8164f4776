/*
 * Talks to the gateway over HTTP and turns its JSON into plain values. gateway_call is the common
 * path for requests that need an answer or an error text; gateway_ping goes its own way because it
 * only wants yes or no. gateway_probe runs the sequence: a token from desktop_session first, then
 * the settings, keys and profiles read with that token. The small JSON helpers treat a missing or
 * wrongly typed member as absent, so odd replies do not throw.
 */
#include "freellmapi/client.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "ai/client.hpp"
#include "ai/utf8.hpp"

namespace qlr::freellmapi {

namespace {

// The pointer leads into `v` and is valid only while that value lives unchanged. A body that
// failed to parse is not an object either, so it gives nullptr.
const nlohmann::json* member(const nlohmann::json& v, const char* name) {
    if (!v.is_object()) return nullptr;
    auto it = v.find(name);
    return it == v.end() ? nullptr : &*it;
}

std::string text_member(const nlohmann::json& v, const char* name) {
    auto* m = member(v, name);
    return m && m->is_string() ? m->get<std::string>() : std::string();
}

void add_once(std::vector<std::string>& list, std::string s) {
    if (std::ranges::find(list, s) == list.end()) list.push_back(std::move(s));
}

}  // namespace

HttpClientOptions gateway_client_options() {
    HttpClientOptions o = ai::ai_client_options();
    // A typed address is the page's input: it may only ever name a web server.
    o.schemes = "http,https";
    return o;
}

// Each kind of failure reads as false. The HTTP status is not looked at; the body must be JSON
// with "status" equal to "ok".
bool gateway_ping(std::string_view base) {
    auto client = http_client(gateway_client_options());
    if (!client) return false;
    HttpRequest req;
    req.url = fmt::format("{}/api/ping", base);
    req.timeout = kPingTimeout;
    auto r = client->send(req);
    if (!r) return false;
    auto j = nlohmann::json::parse(r->body, nullptr, false);
    auto* status = member(j, "status");
    return status && status->is_string() && status->get<std::string>() == "ok";
}

Result<nlohmann::json> gateway_call(std::string_view base, std::string_view token, std::string_view method,
                                    std::string_view path, const std::optional<nlohmann::json>& body) {
    // Comes before the request is built, so a token refused for this address is never sent.
    QLR_CHECK(ai::check_key_address(base, token));
    QLR_TRY(HttpClient client, http_client(gateway_client_options()));
    HttpRequest req;
    req.method = std::string(method);
    req.url = fmt::format("{}{}", base, path);
    req.timeout = kCallTimeout;
    if (!token.empty()) req.headers.emplace_back("Authorization", fmt::format("Bearer {}", token));
    if (body) {
        req.headers.emplace_back("Content-Type", "application/json");
        req.body = body->dump();
    }
    auto r = client.send(req);
    if (!r) return std::unexpected(network_error(r.error()));
    auto value = nlohmann::json::parse(r->body, nullptr, false);
    // A body that is not JSON becomes a JSON string, so a successful plain-text reply still
    // reaches the caller as a value.
    if (value.is_discarded()) value = r->body;
    if (r->status >= 200 && r->status <= 299) return value;

    std::string message;
    auto* error = member(value, "error");
    auto* text = error ? member(*error, "message") : nullptr;
    if (text && text->is_string())
        message = text->get<std::string>();
    else
        message = first_chars(r->body, kErrorBodyChars);
    // A gateway that echoes the token back must not put it in front of the user.
    return fail(ai::redact(fmt::format("freellmapi HTTP {} {}", r->status, message), token));
}

// A failed call and a reply without a text token both give "", which gateway_probe takes as having
// no desktop session.
std::string desktop_session(std::string_view base) {
    auto r = gateway_call(base, "", "POST", "/api/auth/desktop-session");
    return r ? text_member(*r, "token") : std::string();
}

std::vector<std::string> enabled_platforms(const nlohmann::json& keys) {
    std::vector<std::string> out;
    if (!keys.is_array()) return out;
    for (const auto& k : keys) {
        auto* enabled = member(k, "enabled");
        auto* platform = member(k, "platform");
        if (!platform || !platform->is_string()) continue;
        // Only an explicit false excludes a key; a missing or non-boolean "enabled" counts as
        // enabled.
        if (enabled && enabled->is_boolean() && !enabled->get<bool>()) continue;
        add_once(out, platform->get<std::string>());
    }
    return out;
}

// Unlike enabled_platforms, this keeps disabled keys and repeats, so two keys for one platform
// give two elements.
std::vector<std::string> listed_platforms(const nlohmann::json& keys) {
    std::vector<std::string> out;
    if (!keys.is_array()) return out;
    for (const auto& k : keys)
        if (auto* platform = member(k, "platform"); platform && platform->is_string())
            out.push_back(platform->get<std::string>());
    return out;
}

Result<GatewayProbe> gateway_probe(std::string_view base) {
    GatewayProbe p;
    p.token = desktop_session(base);
    // Having no token is a successful probe with the other fields left at their defaults. Once
    // there is a token, a failure in the calls below is returned as an error, and `desktop` is set
    // only after all of them succeed.
    if (p.token.empty()) return p;
    QLR_TRY(auto key, gateway_call(base, p.token, "GET", "/api/settings/api-key"));
    p.api_key = text_member(key, "apiKey");
    QLR_TRY(auto keys, gateway_call(base, p.token, "GET", "/api/keys"));
    p.platforms = enabled_platforms(keys);
    QLR_TRY(auto profiles, gateway_call(base, p.token, "GET", "/api/profiles"));
    if (profiles.is_array())
        p.profile = std::ranges::any_of(profiles, [](const nlohmann::json& e) {
            auto* name = member(e, "name");
            return name && name->is_string() && name->get<std::string>() == kProfileName;
        });
    p.desktop = true;
    return p;
}

std::optional<std::int64_t> integer_id(const nlohmann::json& v) {
    // Must come before the integer test, which is also true for unsigned values.
    // 9223372036854775808 is one above INT64_MAX and is refused here instead of turning negative;
    // a float such as 2.0 matches neither test.
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return std::nullopt;
}

}  // namespace qlr::freellmapi
