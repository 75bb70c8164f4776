/*
 * Builds and takes apart the addresses the song lookups use. A SongServices table comes either
 * from named endpoint overrides, through defaults(), or from one shared base, through all_at().
 * Both trim trailing slashes, and at() then joins an entry and a path into a request address.
 * origin_of and is_web_address judge an address purely as text, without network access.
 */
#include "lyrics/services.hpp"

#include <algorithm>
#include <cctype>
#include <thread>

#include "core/endpoints.hpp"

namespace qlr::song {

namespace {
std::string trimmed_base(std::string s) {
    while (s.ends_with('/')) s.pop_back();
    return s;
}
std::string ep(std::string_view name, std::string_view real) { return trimmed_base(qlr::endpoint(name, real)); }

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // bytes above 0x7F give where char is signed.
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}
}  // namespace

SongServices SongServices::defaults() {
    SongServices s;
    s.lrclib = ep("lrclib", "https://lrclib.net");
    s.netease = ep("netease", "https://music.163.com");
    s.freelyrics = ep("freelyrics", "https://api.lyrics.ovh");
    s.chartlyrics = ep("chartlyrics", "http://api.chartlyrics.com");
    s.genius_api = ep("genius-api", "https://genius.com");
    s.genius_web = ep("genius", "https://genius.com");
    s.itunes = ep("itunes", "https://itunes.apple.com");
    s.deezer = ep("deezer", "https://api.deezer.com");
    s.musicbrainz = ep("musicbrainz", "https://musicbrainz.org");
    s.coverart = ep("coverartarchive", "https://coverartarchive.org");
    s.discogs = ep("discogs", "https://api.discogs.com");
    s.wikipedia_en = ep("wikipedia-en", "https://en.wikipedia.org");
    s.wikipedia_ko = ep("wikipedia-ko", "https://ko.wikipedia.org");
    s.namu = ep("namu", "https://namu.wiki");
    s.songtell = ep("songtell", "https://www.songtell.com");
    s.songfacts = ep("songfacts", "https://www.songfacts.com");
    return s;
}

SongServices SongServices::all_at(std::string_view base) {
    std::string b = trimmed_base(std::string(base));
    // Filled by position, one copy for each of the sixteen fields. A field added to the struct
    // without another b here would stay empty.
    return {b, b, b, b, b, b, b, b, b, b, b, b, b, b, b, b};
}

const SongServices& song_services() {
    // Built on the first call, thread-safely, and kept for the life of the process, so endpoint
    // changes after that are not seen.
    static const SongServices s = SongServices::defaults();
    return s;
}

void real_sleep(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

std::string at(std::string_view base, std::string_view path_and_query) {
    std::string out(base);
    while (out.ends_with('/')) out.pop_back();
    if (!path_and_query.starts_with('/')) out += '/';
    out += path_and_query;
    return out;
}

std::string origin_of(std::string_view url) {
    auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) return {};
    for (char c : url.substr(0, scheme_end))
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
    auto rest = url.substr(scheme_end + 3);
    auto end = rest.find_first_of("/?#");
    auto authority = rest.substr(0, end);
    // User information before "@" would let an address name one host and reach another.
    if (authority.empty() || authority.find('@') != std::string_view::npos) return {};
    return ascii_lower(url.substr(0, scheme_end + 3 + authority.size()));
}

bool is_web_address(std::string_view url) {
    auto lower = ascii_lower(url.substr(0, 8));
    return lower.starts_with("http://") || lower.starts_with("https://");
}

}  // namespace qlr::song
