#pragma once
// The outside services of the lyrics and song-information lookups: one table of base
// addresses (scheme and host, no trailing slash), with the real hosts as defaults.
// Tests hand in loopback addresses; waits go through an injectable sleep.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace qlr::song {

struct SongServices {
    std::string lrclib;
    std::string netease;
    std::string freelyrics;
    std::string chartlyrics;
    std::string genius_api;  // search and song JSON
    std::string genius_web;  // song pages; the only origin a lyrics page is fetched from
    std::string itunes;
    std::string deezer;
    std::string musicbrainz;
    std::string coverart;
    std::string discogs;
    std::string wikipedia_en;
    std::string wikipedia_ko;
    std::string namu;
    std::string songtell;
    std::string songfacts;

    // The real hosts, each overridable in test builds through qlr::endpoint.
    static SongServices defaults();
    // Every service at one address (tests with one fake for all).
    static SongServices all_at(std::string_view base);
};

// The defaults, read once.
const SongServices& song_services();

using SleepFn = std::function<void(std::chrono::milliseconds)>;
// Sleeps the calling worker thread.
void real_sleep(std::chrono::milliseconds d);

// The base address followed by an absolute path ("/api/get?..."), without a doubled slash.
std::string at(std::string_view base, std::string_view path_and_query);

// "scheme://authority" of an address in lower case, or empty when it has none.
std::string origin_of(std::string_view url);

// True when the address is http or https (any letter case).
bool is_web_address(std::string_view url);

}  // namespace qlr::song
