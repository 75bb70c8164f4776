#pragma once
// What the video site commands share: the two request forms, the page-data reader, the
// walkers over key-sorted network JSON, the duration rules and the hand-written row writers.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/http.hpp"

#include "core/text.hpp"

namespace qlr::yt {

using Json = nlohmann::json;  // network JSON: members in key order

inline constexpr std::string_view kDesktopUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/124.0.0.0 Safari/537.36";
inline constexpr std::string_view kAcceptLanguage = "en-US,en;q=0.9";
inline constexpr std::string_view kConsentCookie = "CONSENT=YES+1";
inline constexpr std::string_view kClientName = "WEB";
inline constexpr std::string_view kClientVersion = "2.20240814.00.00";
inline constexpr std::string_view kRealBase = "https://www.youtube.com";

// Where and with what the site is reached: one per command call.
struct Env {
    HttpClient http;
    std::string base;  // the site's main web host, without a trailing "/"
    std::string key;   // web_api_key; never put into a text that leaves this module
};

struct VideoItem {
    std::string videoId, title, channel, channelThumb, thumb, published, views, length;
};

struct PlaylistItem {
    std::string listId, title, channel, thumb, videoCount, updated;
};

enum class ApiPath { Search, Browse, Next };

// --- requests -------------------------------------------------------------------------

// GET of a page with the desktop browser's headers; any status, the body as text.
Result<std::string> fetch_page(const Env& env, const std::string& url);

// POST to /youtubei/v1/{search,browse,next} with the client context and one more member.
Result<Json> api_post(const Env& env, ApiPath path, std::string_view member, std::string_view value);

// A transport error's text with the request address, its query and the key taken out.
std::string scrub_transport_text(std::string text, std::string_view url, std::string_view key);

// --- page data ------------------------------------------------------------------------

// Members no reader of this module ever looks at (tracking and logging data, accessibility
// labels, command metadata): dropped while the site's JSON is read, which roughly halves the
// tree. A reader that starts to look at one of these keys must take it off this list.
bool is_noise_key(std::string_view key);

// The site's JSON as a tree without its noise members; none when the text is not JSON.
// With `whole` false the text may go on after the value.
std::optional<Json> parse_network_json(std::string_view text, bool whole = true);

// The object assigned to `name` in a page's script, or none.
std::optional<Json> extract_page_json(std::string_view page, std::string_view name);

// --- walkers --------------------------------------------------------------------------

const Json* find_key(const Json& j, std::string_view key);
const Json* find_string(const Json& j, std::string_view key);
std::string get_text(const Json* v);
inline std::string get_text(const Json& v) { return get_text(&v); }
std::vector<std::string> collect_texts(const Json& j);
std::vector<std::string> collect_continuations(const Json& j);
std::string next_page_token(const Json& j, const std::vector<std::string>& excluded);
std::optional<std::string> last_source_url(const Json& j);
std::string last_thumbnail_url(const Json* obj);

// Member access that yields nullptr at any missing step or non-object.
const Json* member(const Json* j, std::string_view key);
template <class... K>
const Json* path(const Json* j, std::string_view first, K... rest) {
    const Json* v = member(j, first);
    if constexpr (sizeof...(rest) == 0) {
        return v;
    } else {
        return path(v, rest...);
    }
}
// The string at v, or "" when v is missing or not a string.
std::string str_or_empty(const Json* v);

// --- durations and numbers ------------------------------------------------------------

bool is_duration(std::string_view text);
std::string badge_duration(const Json& j);
std::string clock_from_seconds(unsigned long long seconds);
// An optional "+" and decimal digits that fit 64 bits; none otherwise.
std::optional<unsigned long long> parse_unsigned(std::string_view s);

// --- writers --------------------------------------------------------------------------

// Appends `"items":[...]` with the rows' members in their fixed order.
void write_video_items(std::string& out, const std::vector<VideoItem>& items);
void write_playlist_items(std::string& out, const std::vector<PlaylistItem>& items);

// Makes text valid UTF-8, each bad byte becoming U+FFFD (pages are read as text).
std::string to_valid_utf8(std::string text);

std::string lower_ascii(std::string_view s);

}  // namespace qlr::yt
