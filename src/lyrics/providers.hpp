#pragma once
// The lyrics services behind one chain: each provider answers plain and synced text for an
// artist and a title, and the chain answers the first usable one.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/http.hpp"
#include "lyrics/services.hpp"

namespace qlr::song {

struct LyricsResult {
    std::string plain;
    std::string synced;
    std::string source;
    std::string source_url;
};

// One LRCLIB search result as `search_lyrics` lists it.
struct LyricsHit {
    std::string name;
    std::string artist;
    std::string album;
    double duration = 0;
    std::string plain;
    std::string synced;
};

// What a provider needs for one run: the shared client, the hosts and the wait.
struct Lookup {
    const HttpClient& client;
    const SongServices& hosts;
    SleepFn sleep = real_sleep;
};

// {plain, synced, source, sourceUrl} in that order.
nlohmann::ordered_json to_json(const LyricsResult& r);
// {name, artist, album, duration, plain, synced, source}; the duration always a float.
nlohmann::ordered_json to_json(const LyricsHit& h);

// One GET; on 429 or 5xx one more after 1.5 s. Answers the last response, any status.
Result<HttpResponse> get_with_retry(const Lookup& l, const std::string& url);

Result<LyricsResult> fetch_lrclib_lyrics(const Lookup& l, std::string_view artist, std::string_view title);
Result<LyricsResult> lrclib_search_best(const Lookup& l, std::string_view artist, std::string_view title);
Result<LyricsResult> fetch_netease_lyrics(const Lookup& l, std::string_view artist, std::string_view title);
Result<LyricsResult> fetch_freelyrics_lyrics(const Lookup& l, std::string_view artist, std::string_view title);
Result<LyricsResult> fetch_chartlyrics_lyrics(const Lookup& l, std::string_view artist, std::string_view title);
Result<LyricsResult> fetch_genius_lyrics(const Lookup& l, std::string_view artist, std::string_view title);

// The plain text of an LRC text: time tags ("[" or "<" followed by a digit) dropped.
std::string lrc_plain_text(std::string_view lrc);

// The text of a Genius song page's lyrics containers, one "\n" after each.
std::string extract_genius_lyrics(std::string_view page);

// Runs the providers in order and answers the first usable answer; otherwise the NotFound
// form with the last failure as "{key}: {text}".
Result<LyricsResult> fetch_lyrics_from(std::string_view artist, std::string_view title,
                                       const std::vector<std::string>& providers, const SongServices& hosts,
                                       const SleepFn& sleep = real_sleep);

// LRCLIB only, and only an answer with synced text.
Result<LyricsResult> fetch_synced_lyrics(std::string_view artist, std::string_view title, const SongServices& hosts,
                                         const SleepFn& sleep = real_sleep);

// Every LRCLIB search result with some lyrics, in the service's order.
Result<std::vector<LyricsHit>> search_lyrics(std::string_view artist, std::string_view title,
                                             const SongServices& hosts);

}  // namespace qlr::song
