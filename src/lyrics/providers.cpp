/*
 * Finds lyrics by trying named sources in the caller's order until one gives text.
 * fetch_lyrics_from maps each key through provider_for to a function of one common signature,
 * hands it a Lookup with client, hosts and sleep function, and fills in the source name itself,
 * which is why the providers leave that field empty. A provider builds its address, fetches it,
 * reads JSON or scans markup, and reports a miss as an error so that the chain moves on.
 * fetch_synced_lyrics and search_lyrics bypass the chain and use LRCLIB directly.
 */
#include "lyrics/providers.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <optional>

#include "core/text.hpp"
#include "lyrics/fetch.hpp"
#include "lyrics/names.hpp"

namespace qlr::song {

namespace {
using namespace std::chrono_literals;

// The one pause of get_with_retry, taken through the sleep function of the Lookup, so the caller
// decides how the waiting is done.
constexpr auto kRetryWait = 1500ms;

AppError lyrics_not_found() { return AppError::not_found("lyrics not found"); }

bool blank(std::string_view s) { return trim_unicode(s).empty(); }

const nlohmann::json* member(const nlohmann::json& j, std::string_view key) {
    // Accepting any kind of JSON value lets callers step through nested answers with null checks
    // alone. The result points into j and must not outlive it.
    if (!j.is_object()) return nullptr;
    auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
}

std::string encoded_trim(std::string_view s) { return percent_encode(trim_unicode(s)); }
}  // namespace

nlohmann::ordered_json to_json(const LyricsResult& r) {
    // ordered_json keeps the keys in the order they are added here, where the plain json type
    // would sort them.
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["plain"] = r.plain;
    j["synced"] = r.synced;
    j["source"] = r.source;
    j["sourceUrl"] = r.source_url;
    return j;
}

nlohmann::ordered_json to_json(const LyricsHit& h) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["name"] = h.name;
    j["artist"] = h.artist;
    j["album"] = h.album;
    j["duration"] = h.duration;
    j["plain"] = h.plain;
    j["synced"] = h.synced;
    // search_lyrics fills its hits from LRCLIB answers, so the source is a constant here and not a
    // field of the hit.
    j["source"] = "lrclib";
    return j;
}

Result<HttpResponse> get_with_retry(const Lookup& l, const std::string& url) {
    auto first = fetch_get(l.client, url);
    if (!first) return std::unexpected(network_error(first.error()));
    // Only 429 and the 5xx range earn a second attempt; a 404 returns at once, and a failed
    // transfer is not repeated. The second answer is handed back whatever its status, so callers
    // still have to check it.
    if (first->status != 429 && !(first->status >= 500 && first->status <= 599)) return std::move(*first);
    l.sleep(kRetryWait);
    auto second = fetch_get(l.client, url);
    if (!second) return std::unexpected(network_error(second.error()));
    return std::move(*second);
}

// ---- LRCLIB ----

Result<LyricsResult> fetch_lrclib_lyrics(const Lookup& l, std::string_view artist, std::string_view title) {
    std::string a = trim_text(artist), t = trim_text(title);
    std::string url =
        at(l.hosts.lrclib, fmt::format("/api/get?artist_name={}&track_name={}", percent_encode(a), percent_encode(t)));
    QLR_TRY(HttpResponse resp, get_with_retry(l, url));
    if (resp.status == 404) return lrclib_search_best(l, a, t);
    if (!is_success(resp.status)) return fail(fmt::format("lrclib HTTP {}", resp.status));
    QLR_TRY(nlohmann::json body, body_json(resp));
    LyricsResult r{clean_lyrics_field(body, "plainLyrics"), clean_lyrics_field(body, "syncedLyrics"), {}, url};
    // Either text is enough, so an exact record with plain lyrics only is returned without
    // searching for a synced version. A record with neither goes on to the search, just like a
    // 404.
    if (!r.plain.empty() || !r.synced.empty()) return r;
    return lrclib_search_best(l, a, t);
}

Result<LyricsResult> lrclib_search_best(const Lookup& l, std::string_view artist, std::string_view title) {
    std::string q = trim_text(fmt::format("{} {}", artist, title));
    std::string url = at(l.hosts.lrclib, "/api/search?q=" + percent_encode(q));
    QLR_TRY(HttpResponse resp, get_with_retry(l, url));
    if (!is_success(resp.status)) return fail(fmt::format("lrclib HTTP {}", resp.status));
    QLR_TRY(nlohmann::json body, body_json(resp));
    if (!body.is_array()) return std::unexpected(lyrics_not_found());
    // Keeps a fallback while the loop goes on looking for synced lyrics: if the hits hold plain,
    // plain and synced text, the third is returned; without that third hit it would be the first.
    std::optional<LyricsResult> first_plain;
    for (const auto& item : body) {
        LyricsResult r{clean_lyrics_field(item, "plainLyrics"), clean_lyrics_field(item, "syncedLyrics"), {}, url};
        if (!r.synced.empty()) return r;
        if (!first_plain && !r.plain.empty()) first_plain = std::move(r);
    }
    if (first_plain) return std::move(*first_plain);
    return std::unexpected(lyrics_not_found());
}

// ---- NetEase ----

std::string lrc_plain_text(std::string_view lrc) {
    std::string out;
    size_t start = 0;
    for (;;) {
        size_t nl = lrc.find('\n', start);
        std::string_view line = lrc.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        std::string kept;
        for (size_t i = 0; i < line.size(); ++i) {
            char c = line[i];
            // Only a bracket followed by a digit starts a time tag: "[00:12.00]<00:12.50>Hi"
            // leaves "Hi", while "[ar:Name]" and "[Chorus]" stay in the text. The length is tested
            // first because there may be no next character.
            bool tag = (c == '[' || c == '<') && i + 1 < line.size() && line[i + 1] >= '0' && line[i + 1] <= '9';
            if (!tag) {
                kept += c;
                continue;
            }
            size_t close = line.find(c == '[' ? ']' : '>', i + 1);
            // A tag that is not closed hides the rest of its line; the text kept before it
            // remains.
            if (close == std::string_view::npos) break;
            // The loop's own increment then steps past the closing bracket.
            i = close;
        }
        std::string_view trimmed = trim_unicode(kept);
        // Blank lines and lines that held only tags disappear, so the result has no gaps between
        // verses.
        if (!trimmed.empty()) {
            out.append(trimmed);
            out += '\n';
        }
        // Tested after the line is handled, so a last line without a newline is not lost.
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return trim_text(out);
}

Result<LyricsResult> fetch_netease_lyrics(const Lookup& l, std::string_view artist, std::string_view title) {
    std::string q = trim_text(fmt::format("{} {}", trim_unicode(title), trim_unicode(artist)));
    // Both requests below send this header; it is built from the configured host and so follows a
    // change of host.
    Headers headers{{"Referer", origin_of(l.hosts.netease)}};
    auto search = fetch_get(l.client, at(l.hosts.netease, fmt::format("/api/search/get/web?s={}&type=1&limit=1",
                                                                        percent_encode(q))),
                            headers);
    if (!search) return std::unexpected(network_error(search.error()));
    QLR_TRY(nlohmann::json found, body_json(*search));

    std::optional<std::int64_t> id;
    if (const auto* result = member(found, "result")) {
        if (const auto* songs = member(*result, "songs"); songs && songs->is_array() && !songs->empty()) {
            if (const auto* v = member(songs->front(), "id")) {
                // The unsigned test has to come first, because is_number_integer is true for
                // unsigned values too. An id above the signed 64-bit maximum leaves the optional
                // empty instead of turning negative, and ends as not found.
                if (v->is_number_unsigned()) {
                    auto u = v->get<std::uint64_t>();
                    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                        id = static_cast<std::int64_t>(u);
                } else if (v->is_number_integer()) {
                    id = v->get<std::int64_t>();
                }
            }
        }
    }
    if (!id) return std::unexpected(lyrics_not_found());

    auto lyric = fetch_get(l.client, at(l.hosts.netease, fmt::format("/api/song/lyric?id={}&lv=1&kv=1&tv=1", *id)),
                           headers);
    if (!lyric) return std::unexpected(network_error(lyric.error()));
    QLR_TRY(nlohmann::json body, body_json(*lyric));
    std::string lrc;
    if (const auto* node = member(body, "lrc")) lrc = string_member(*node, "lyric");
    if (blank(lrc)) return std::unexpected(lyrics_not_found());
    std::string plain = lrc_plain_text(lrc);
    // The timed text is stored as received and the plain text derived from it. The recorded
    // address is that of the song, not of the lyric request.
    return LyricsResult{std::move(plain), std::move(lrc), {}, at(l.hosts.netease, fmt::format("/song?id={}", *id))};
}

// ---- the free lyrics API ----

Result<LyricsResult> fetch_freelyrics_lyrics(const Lookup& l, std::string_view artist, std::string_view title) {
    std::string url = at(l.hosts.freelyrics, fmt::format("/v1/{}/{}", encoded_trim(artist), encoded_trim(title)));
    auto resp = fetch_get(l.client, url);
    if (!resp) return std::unexpected(network_error(resp.error()));
    if (resp->status == 404) return std::unexpected(lyrics_not_found());
    if (!is_success(resp->status)) return fail(fmt::format("freelyrics HTTP {}", resp->status));
    QLR_TRY(nlohmann::json body, body_json(*resp));
    std::string text = clean_lyrics_field(body, "lyrics");
    // A missing, mistyped or blank member arrives here as empty text, so one test covers all
    // three.
    if (text.empty()) return std::unexpected(lyrics_not_found());
    return LyricsResult{std::move(text), {}, {}, url};
}

// ---- ChartLyrics ----

Result<LyricsResult> fetch_chartlyrics_lyrics(const Lookup& l, std::string_view artist, std::string_view title) {
    std::string url = at(l.hosts.chartlyrics, fmt::format("/apiv1.asmx/SearchLyricDirect?artist={}&song={}",
                                                          encoded_trim(artist), encoded_trim(title)));
    auto resp = fetch_get(l.client, url);
    if (!resp) return std::unexpected(network_error(resp.error()));
    std::string body = body_text(*resp);
    std::string text;
    // The text is cut out by plain searching, without an XML parser; if either tag is missing, it
    // stays blank and counts as a miss below. The 7 is the length of the opening tag.
    if (size_t open = body.find("<Lyric>"); open != std::string::npos) {
        size_t from = open + 7;
        if (size_t close = body.find("</Lyric>", from); close != std::string::npos)
            text = decode_html_entities(std::string_view(body).substr(from, close - from));
    }
    if (blank(text)) return std::unexpected(lyrics_not_found());
    return LyricsResult{trim_text(replace_all(text, "\r\n", "\n")), {}, {}, url};
}

// ---- Genius ----

namespace {
constexpr std::string_view kContainer = "data-lyrics-container";
constexpr std::string_view kExcluded = "data-exclude-from-selection=\"true\"";

// End of the div element that starts at `start` (just after its closing "</div>"), by
// counting nested divs; npos when it is never closed.
size_t div_end(std::string_view s, size_t start) {
    // Expects start to lie on a "<div", which raises the depth to 1 first. For
    // "<div>a<div>b</div></div>" the depth runs 1, 2, 1, 0 and the result is 24; taking off the 6
    // characters of the closing tag gives 18, where the inner text ends.
    int depth = 0;
    size_t pos = start;
    for (;;) {
        size_t close = s.find("</div>", pos);
        if (close == std::string_view::npos) return std::string_view::npos;
        size_t open = s.find("<div", pos);
        // Whichever tag comes first is counted, and pos then moves past it, so the scan goes
        // forward on each round.
        if (open != std::string_view::npos && open < close) {
            ++depth;
            pos = open + 4;
            continue;
        }
        --depth;
        pos = close + 6;
        if (depth <= 0) return pos;
    }
}

std::string without_excluded(std::string_view inner) {
    std::string out;
    size_t pos = 0;
    for (;;) {
        size_t attr = inner.find(kExcluded, pos);
        if (attr == std::string_view::npos) break;
        size_t div = inner.rfind("<div", attr);
        // The nearest div before the attribute is taken as its owner. One that starts before pos
        // has already been copied or cut, and div - pos would wrap.
        if (div != std::string_view::npos && div >= pos) {
            out.append(inner.substr(pos, div - pos));
            size_t end = div_end(inner, div);
            if (end == std::string_view::npos) return out;  // an unclosed excluded div hides the rest
            pos = end;
        } else {
            // Copies up to and including the first character of the attribute and resumes right
            // behind it, so the same attribute is not found again and no text is lost.
            out.append(inner.substr(pos, attr + 1 - pos));
            pos = attr + 1;
        }
    }
    out.append(inner.substr(pos));
    return out;
}

std::string drop_markup(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    // This flag is all the parsing there is, so tags that carry meaning, such as line breaks, must
    // be turned into text beforehand.
    bool in_tag = false;
    for (char c : s) {
        if (c == '<') in_tag = true;
        else if (c == '>') in_tag = false;
        else if (!in_tag) out += c;
    }
    return out;
}
}  // namespace

std::string extract_genius_lyrics(std::string_view page) {
    std::string result;
    size_t scan = 0;
    for (;;) {
        size_t attr = page.find(kContainer, scan);
        if (attr == std::string_view::npos) break;
        size_t div = page.rfind("<div", attr);
        if (div == std::string_view::npos) break;
        size_t end = div_end(page, div);
        // An unclosed container runs to the end of the page, with nothing cut off its text.
        size_t inner_end = end == std::string_view::npos ? page.size() : end - 6;
        // Must follow inner_end, which needs npos to recognise an unclosed container. With the
        // page size as end, the next search starts behind the last character and the loop
        // finishes.
        if (end == std::string_view::npos) end = page.size();
        if (end <= attr) {
            // The div closed before the attribute: the attribute is not on a container.
            scan = attr + kContainer.size();
            continue;
        }
        size_t gt = page.find('>', attr);
        if (gt == std::string_view::npos || gt >= end) break;
        // If the opening tag is not finished, the '>' found can be that of the closing tag, which
        // puts gt + 1 past inner_end. The unsigned subtraction would then wrap, so the text is
        // taken as empty.
        std::string_view inner = gt + 1 <= inner_end ? page.substr(gt + 1, inner_end - (gt + 1)) : std::string_view{};
        std::string text = without_excluded(inner);
        // Breaks become newlines before the tags are dropped, and entities are decoded last, so an
        // escaped "&lt;" in the lyrics is not mistaken for a tag.
        text = replace_all(text, "<br/>", "\n");
        text = replace_all(text, "<br>", "\n");
        text = replace_all(text, "<br />", "\n");
        result += decode_html_entities(drop_markup(text));
        result += '\n';
        // Resuming behind the whole div keeps a nested container from being read twice.
        scan = end;
    }
    return result;
}

Result<LyricsResult> fetch_genius_lyrics(const Lookup& l, std::string_view artist_in, std::string_view title_in) {
    std::string artist = trim_text(artist_in), title = trim_text(title_in);
    std::string q = trim_text(fmt::format("{} {}", title, artist));
    Headers headers{{"User-Agent", std::string(kBrowserAgent)}};
    auto search = fetch_get(l.client, at(l.hosts.genius_api, "/api/search/multi?q=" + percent_encode(q)), headers);
    if (!search) return std::unexpected(network_error(search.error()));
    QLR_TRY(nlohmann::json found, body_json(*search));

    const std::string want_title = strip_bracketed(title);
    // loose_match accepts anything when the wanted text has no words. A title such as "(Intro)" is
    // empty once its brackets are stripped, so the hits are ignored and the lookup ends as not
    // found.
    const bool title_ok = !normalize_name(want_title).empty();
    const std::string page_origin = origin_of(l.hosts.genius_web);
    std::optional<std::string> page_url;

    const nlohmann::json* sections = nullptr;
    if (const auto* response = member(found, "response")) sections = member(*response, "sections");
    if (!artist.empty() && title_ok && sections && sections->is_array()) {
        for (const auto& section : *sections) {
            if (string_member(section, "type") == "lyric") continue;
            const auto* hits = member(section, "hits");
            if (!hits || !hits->is_array()) continue;
            for (const auto& hit : *hits) {
                if (string_member(hit, "type") != "song") continue;
                const auto* result = member(hit, "result");
                if (!result || !result->is_object()) continue;
                std::string hit_title = strip_bracketed(string_member(*result, "title"));
                std::string hit_artist;
                if (const auto* pa = member(*result, "primary_artist")) hit_artist = string_member(*pa, "name");
                // Needed for the reversed comparison below, in which an empty hit title would
                // match any wanted one.
                if (normalize_name(hit_title).empty()) continue;
                // Tried both ways because loose_match is not symmetric: "Hello World" holds only 2
                // of the 4 words of a wanted "Hello World Again Tonight" and fails, but the other
                // way round 2 of 2 match.
                if (!loose_match(hit_title, want_title) && !loose_match(want_title, hit_title)) continue;
                if (!loose_match(hit_artist, artist) && !loose_match(artist, hit_artist)) continue;
                const auto* url = member(*result, "url");
                if (!url || !url->is_string()) continue;
                // A page address from the answer is fetched only from the Genius site itself.
                std::string u = url->get<std::string>();
                // Two addresses without an origin would compare equal, hence the test for an empty
                // one.
                if (page_origin.empty() || origin_of(u) != page_origin) continue;
                page_url = std::move(u);
                break;
            }
            // The break above leaves only the loop over hits; this one ends the sections too, so
            // the first acceptable hit wins.
            if (page_url) break;
        }
    }
    if (!page_url) return std::unexpected(lyrics_not_found());

    auto page = fetch_get(l.client, *page_url, headers);
    if (!page) return std::unexpected(network_error(page.error()));
    std::string text = trim_text(extract_genius_lyrics(body_text(*page)));
    if (text.empty()) return std::unexpected(lyrics_not_found());
    return LyricsResult{std::move(text), {}, {}, std::move(*page_url)};
}

// ---- the chain and the commands' bodies ----

namespace {
using ProviderFn = Result<LyricsResult> (*)(const Lookup&, std::string_view, std::string_view);

ProviderFn provider_for(std::string_view key) {
    if (key == "lrclib") return fetch_lrclib_lyrics;
    if (key == "netease") return fetch_netease_lyrics;
    if (key == "freelyrics") return fetch_freelyrics_lyrics;
    if (key == "chartlyrics") return fetch_chartlyrics_lyrics;
    if (key == "genius") return fetch_genius_lyrics;
    // Null lets the chain record an unknown key like a failed provider and go on with the next.
    return nullptr;
}
}  // namespace

Result<LyricsResult> fetch_lyrics_from(std::string_view artist, std::string_view title,
                                       const std::vector<std::string>& providers, const SongServices& hosts,
                                       const SleepFn& sleep) {
    QLR_TRY(HttpClient client, http_client());
    Lookup l{client, hosts, sleep};
    // Only the latest failure is kept: if two providers fail, the error names the second. An empty
    // provider list ends with this initial text.
    std::string last = "no provider";
    for (const std::string& key : providers) {
        ProviderFn run = provider_for(key);
        Result<LyricsResult> r =
            run ? run(l, artist, title) : fail(fmt::format("unknown lyrics provider: {}", key));
        // A provider that succeeds with blank text is treated as failed, and the next one gets its
        // turn.
        if (r && (!blank(r->plain) || !blank(r->synced))) {
            r->source = key;
            return r;
        }
        last = r ? fmt::format("{}: empty", key) : fmt::format("{}: {}", key, error_text(r.error()));
    }
    return std::unexpected(AppError::not_found(std::move(last)));
}

Result<LyricsResult> fetch_synced_lyrics(std::string_view artist, std::string_view title, const SongServices& hosts,
                                         const SleepFn& sleep) {
    QLR_TRY(HttpClient client, http_client());
    Lookup l{client, hosts, sleep};
    auto r = fetch_lrclib_lyrics(l, artist, title);
    // Each failure of the lookup, even a broken transfer, becomes a not-found error that keeps the
    // original text in its message.
    if (!r) return std::unexpected(AppError::not_found(fmt::format("lrclib: {}", error_text(r.error()))));
    if (blank(r->synced)) return std::unexpected(AppError::not_found("lrclib: no synced"));
    r->source = "lrclib";
    return r;
}

Result<std::vector<LyricsHit>> search_lyrics(std::string_view artist, std::string_view title,
                                             const SongServices& hosts) {
    QLR_TRY(HttpClient client, http_client());
    std::string q = trim_text(fmt::format("{} {}", trim_unicode(artist), trim_unicode(title)));
    // One attempt only, without the wait and second try of get_with_retry.
    auto resp = fetch_get(client, at(hosts.lrclib, "/api/search?q=" + percent_encode(q)));
    if (!resp) return std::unexpected(network_error(resp.error()));
    if (!is_success(resp->status)) return fail(fmt::format("lrclib HTTP {}", resp->status));
    QLR_TRY(nlohmann::json body, body_json(*resp));
    std::vector<LyricsHit> hits;
    // Valid JSON of another shape means no hits here, not an error.
    if (!body.is_array()) return hits;
    for (const auto& item : body) {
        LyricsHit h;
        h.plain = clean_lyrics_field(item, "plainLyrics");
        h.synced = clean_lyrics_field(item, "syncedLyrics");
        // This also drops items that are not objects, as both fields then read as empty.
        if (h.plain.empty() && h.synced.empty()) continue;
        h.name = trim_text(string_member(item, "trackName"));
        h.artist = trim_text(string_member(item, "artistName"));
        h.album = trim_text(string_member(item, "albumName"));
        if (const auto* d = member(item, "duration"); d && d->is_number()) h.duration = d->get<double>();
        hits.push_back(std::move(h));
    }
    return hits;
}

}  // namespace qlr::song
