/*
 * Connects to a gateway, reports its state and copies provider keys into it. A typed address only
 * has to answer a ping, while a blank one leads to a search of this computer, which turns down
 * another user's gateway, and then to auto_connect. Both ways end with a key in the keychain under
 * the same account and answer the base to use. The status and the import run their own search, so
 * they don't depend on an earlier connect.
 */
#include "freellmapi/connect.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "ai/client.hpp"
#include "core/text.hpp"
#include "freellmapi/client.hpp"
#include "freellmapi/discovery.hpp"
#include "freellmapi/platform.hpp"
#include "freellmapi/profile.hpp"
#include "freellmapi/providers.hpp"
#include "secrets/keychain.hpp"

namespace qlr::freellmapi {

namespace {

// With kLaunchAttempts at 40 the pauses add up to 60 s; the time each search takes comes on top.
constexpr std::chrono::milliseconds kLaunchPause{1500};

constexpr const char* kNotDesktopText =
    "이 컴퓨터의 데스크톱 앱이 아니라 자동 연결을 못 합니다 — 「다른 기기의 것 쓰기」로 주소와 통합 키를 넣어 주세요";
constexpr const char* kNotFoundText = "켜진 공유기를 찾지 못했습니다";
constexpr const char* kNoKeyText = "통합 키(freellmapi-…)를 넣어 주세요";
constexpr const char* kImportNoGatewayText = "이 컴퓨터에서 켜진 공유기가 없습니다";
constexpr const char* kImportNoSessionText = "데스크톱 앱이 아니라 키를 옮길 수 없습니다";

bool contains(const std::vector<std::string>& list, std::string_view s) {
    return std::ranges::find(list, s) != list.end();
}

// The gateway of this user on this computer, or the text that says why there is none.
Result<std::string> local_or(const LocalSearch& found, const char* none_text) {
    // A search can fill both fields, when another user's gateway answers on one port and this
    // user's on a later one, so `base` is looked at first.
    if (found.base) return *found.base;
    if (found.refused) return fail(refused_text(*found.refused));
    return fail(none_text);
}

Result<std::string> connect_local() {
    auto found = search_local_gateway();
    if (found.base) return auto_connect(*found.base);
    if (found.refused) return fail(refused_text(*found.refused));
    auto platform = gateway_platform();
    if (!platform->app_installed()) return fail(kNotFoundText);
    if (!platform->launch_app()) return fail(kNotFoundText);
    for (int attempt = 0; attempt < kLaunchAttempts; ++attempt) {
        // Searching before the pause connects at once when the application is already up.
        found = search_local_gateway();
        if (found.base) return auto_connect(*found.base);
        std::this_thread::sleep_for(kLaunchPause);
    }
    // `found` is from the last search, so this reports another user's gateway that began to answer
    // during the wait.
    if (found.refused) return fail(refused_text(*found.refused));
    return fail(kNotFoundText);
}

}  // namespace

std::string refused_text(std::string_view base) {
    return fmt::format("{} 에서 켜진 공유기는 이 컴퓨터의 다른 사용자 것이라 쓰지 않습니다", base);
}

std::string normalise_base(std::string_view typed) {
    std::string base = ai::strip_trailing_slashes(trim_unicode(typed));
    while (base.ends_with("/v1")) base.resize(base.size() - 3);
    return base;
}

Result<std::string> auto_connect(const std::string& base) {
    QLR_TRY(GatewayProbe probe, gateway_probe(base));
    if (!probe.desktop || probe.api_key.empty()) return fail(kNotDesktopText);
    // The profile comes before the keychain, so a failure here leaves the stored key as it was.
    QLR_CHECK(ensure_translation_profile(base, probe.token));
    QLR_CHECK(keychain_set(kKeyAccount, probe.api_key));
    return base;
}

Result<std::string> connect_gateway(const std::optional<std::string>& base, const std::optional<std::string>& key) {
    // A key typed without an address is ignored: the local way stores the one the gateway hands
    // out.
    if (!base || trim_unicode(*base).empty()) return connect_local();
    std::string normal = normalise_base(*base);
    if (!gateway_ping(normal)) return fail(fmt::format("{} 에서 응답이 없습니다(주소·포트 확인)", normal));
    std::string_view trimmed = key ? trim_unicode(*key) : std::string_view();
    if (trimmed.empty()) return fail(kNoKeyText);
    QLR_CHECK(keychain_set(kKeyAccount, trimmed));
    return normal;
}

// Missing values are written as null instead of being left out, so the page finds the same fields
// each time.
nlohmann::ordered_json GatewayStatus::to_json() const {
    nlohmann::ordered_json j;
    j["installed"] = installed;
    j["base"] = base;
    j["up"] = up;
    j["remote"] = remote;
    j["local"] = local;
    j["platforms"] = platforms;
    j["profile"] = profile;
    j["importable"] = importable;
    j["lastRouted"] = last_routed ? nlohmann::ordered_json(*last_routed) : nlohmann::ordered_json(nullptr);
    if (job)
        j["job"] = {{"text", job->text}, {"error", job->error}, {"done", job->done}};
    else
        j["job"] = nullptr;
    return j;
}

GatewayStatus gateway_status(std::string_view saved_base) {
    GatewayStatus s;
    // A loopback base is searched for again instead of being reused, so a gateway that moved to
    // another port is still found.
    s.remote = !saved_base.empty() && saved_base.find("127.0.0.1") == std::string_view::npos &&
               saved_base.find("localhost") == std::string_view::npos;
    if (s.remote) {
        s.base = std::string(saved_base);
        s.up = gateway_ping(s.base);
    } else if (auto found = find_local_gateway()) {
        s.base = *found;
        s.up = true;
        // A failed probe leaves `up` true, since the search's ping was answered.
        if (auto probe = gateway_probe(s.base)) {
            s.local = probe->desktop;
            s.platforms = std::move(probe->platforms);
            s.profile = probe->profile;
        }
    }
    // Without a probe `platforms` is empty, so every provider with a key is listed.
    for (const auto& row : providers_with_keys())
        if (!contains(s.platforms, row.platform)) s.importable.emplace_back(row.provider);
    s.installed = gateway_platform()->app_installed();
    s.last_routed = ai::last_routed();
    s.job = install_progress_get();
    return s;
}

nlohmann::ordered_json ImportResult::to_json() const {
    nlohmann::ordered_json j;
    j["base"] = base;
    j["platforms"] = platforms;
    return j;
}

Result<ImportResult> import_keys() {
    ImportResult out;
    QLR_TRY(out.base, local_or(search_local_gateway(), kImportNoGatewayText));
    std::string token = desktop_session(out.base);
    if (token.empty()) return fail(kImportNoSessionText);
    QLR_TRY(auto keys, gateway_call(out.base, token, "GET", "/api/keys"));
    // Disabled keys count as present, so a platform switched off in the gateway gets no second
    // key.
    auto existing = listed_platforms(keys);
    for (const auto& row : providers_with_keys()) {
        if (contains(existing, row.platform)) continue;
        auto key = keychain_get(fmt::format("aiprov:{}", row.provider));
        if (!key) continue;
        nlohmann::json body = {{"platform", row.platform}, {"key", *key}, {"label", kImportLabel}};
        // A refused key doesn't stop the others; its platform is just left out, so a successful
        // import can list none.
        if (gateway_call(out.base, token, "POST", "/api/keys", body)) out.platforms.emplace_back(row.platform);
    }
    (void)ensure_translation_profile(out.base, token);
    return out;
}

}  // namespace qlr::freellmapi
