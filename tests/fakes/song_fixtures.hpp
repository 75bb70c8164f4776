/*
 * Builds canned answers as JSON values or as text, with no state and no calls to a server.
 * Parameters of type json go in unchanged, so a test can pass null or a value of the wrong type
 * where a reader expects a string. The small builders make single hits, tracks or albums, and the
 * outer ones wrap an array of them in the envelope of the service. Whether a null argument is
 * written as null or leaves its member out differs between builders.
 */
#pragma once
// Small answers in the shapes the lyrics, album-art, encyclopedia and song-facts services
// send, for the scripted fakes. Each builder writes only the members the readers look at,
// plus a few they must ignore.

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

namespace qlr::testing::fixtures {

using nlohmann::json;

// ---- LRCLIB: /api/get answers one track, /api/search an array of them ----
inline json lrclib_track(const std::string& name, const std::string& artist, json plain, json synced,
                         json duration = 200, const std::string& album = "Album") {
    // Null lyrics stay in the answer as null members. For a search answer, put several of these
    // into a json::array.
    return json{{"id", 1234},         {"trackName", name}, {"artistName", artist},   {"albumName", album},
                {"duration", duration}, {"instrumental", false}, {"plainLyrics", std::move(plain)},
                {"syncedLyrics", std::move(synced)}};
}

// ---- NetEase: the web search and the lyric endpoint ----
inline json netease_search(json id) {
    // json::array says outright that "songs" is a list; with nested braces alone, the library's
    // own rules would choose between object and array.
    return json{{"code", 200},
                {"result", {{"songCount", 1}, {"songs", json::array({{{"id", std::move(id)}, {"name", "Song"}}})}}}};
}
// A null argument keeps the "lrc" object and makes only its "lyric" null.
inline json netease_lyric(json lrc) { return json{{"code", 200}, {"lrc", {{"version", 3}, {"lyric", std::move(lrc)}}}}; }

// ---- the free lyrics API ----
inline json freelyrics(json lyrics) { return json{{"lyrics", std::move(lyrics)}}; }

// ---- ChartLyrics: the direct search answers XML ----
inline std::string chartlyrics_xml(const std::string& lyric) {
    // The lyric goes in as it is, so the caller must write characters such as & and < as XML
    // entities.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
           "<GetLyricResult xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xmlns=\"http://api.chartlyrics.com/\">\r\n  <TrackId>0</TrackId>\r\n"
           "  <LyricSong>Song</LyricSong>\r\n  <LyricArtist>Artist</LyricArtist>\r\n"
           "  <Lyric>" + lyric + "</Lyric>\r\n</GetLyricResult>";
}

// ---- Genius: the multi search with its sections of hits, the song JSON, song pages ----
inline json genius_song_hit(const std::string& title, const std::string& artist, json url, json id = 42) {
    // `url` and `id` accept any JSON value. The hit belongs in the array given to
    // genius_section(), and those sections in the array given to genius_search().
    return json{{"index", "song"},
                {"type", "song"},
                {"result",
                 {{"id", std::move(id)},
                  {"title", title},
                  {"url", std::move(url)},
                  {"primary_artist", {{"name", artist}}}}}};
}
inline json genius_section(const std::string& type, json hits) {
    return json{{"type", type}, {"hits", std::move(hits)}};
}
inline json genius_search(json sections) {
    return json{{"meta", {{"status", 200}}}, {"response", {{"sections", std::move(sections)}}}};
}
inline json genius_song(json plain_description) {
    // The text ends up at response.song.description.plain.
    return json{{"meta", {{"status", 200}}},
                {"response", {{"song", {{"id", 42}, {"description", {{"plain", std::move(plain_description)}}}}}}}};
}
inline std::string genius_page(const std::vector<std::string>& containers) {
    // Header and footer lie outside the lyrics containers, so a reader that takes in too much
    // shows it by their words. Each container's HTML is inserted unescaped, and an empty list
    // gives a page with no container.
    std::string page =
        "<!doctype html><html><head><title>Lyrics</title></head><body><div class=\"page\">"
        "<div class=\"Lyrics__Header\">Song Lyrics</div>";
    for (const auto& c : containers)
        page += "<div data-lyrics-container=\"true\" class=\"Lyrics__Container\">" + c + "</div>";
    page += "<div class=\"footer\">About</div></div></body></html>";
    return page;
}

// ---- iTunes Search ----
inline json itunes_result(const std::string& artist, const std::string& track, const std::string& collection,
                          json artwork = nullptr, json release = "2011-09-27T07:00:00Z") {
    json r{{"wrapperType", "track"},       {"artistName", artist},  {"trackName", track},
           {"collectionName", collection}, {"releaseDate", std::move(release)}};
    // Null artwork leaves the member out, while a null release date is written as null.
    if (!artwork.is_null()) r["artworkUrl100"] = std::move(artwork);
    return r;
}
inline json itunes_results(json results) {
    // Braced lists are evaluated from left to right, so the size is read before `results` is moved
    // from. Swapping the two members would break the count.
    json out{{"resultCount", results.size()}, {"results", std::move(results)}};
    return out;
}

// ---- Deezer album search ----
inline json deezer_album(const std::string& title, const std::string& artist, json xl, json big = nullptr,
                         json medium = nullptr) {
    json a{{"id", 7}, {"title", title}, {"artist", {{"id", 3}, {"name", artist}}}};
    // Null sizes are left out: a null `xl` with a `big` gives an album that has only "cover_big".
    if (!xl.is_null()) a["cover_xl"] = std::move(xl);
    if (!big.is_null()) a["cover_big"] = std::move(big);
    if (!medium.is_null()) a["cover_medium"] = std::move(medium);
    return a;
}
inline json deezer_search(json data) {
    // Taken beforehand, because "data" comes first in the list below and has been moved from by
    // the time "total" is built.
    auto total = data.size();
    return json{{"data", std::move(data)}, {"total", total}};
}

// ---- MusicBrainz release search ----
inline json musicbrainz_releases(const std::vector<json>& ids) {
    // Starting from an explicit array makes an empty list come out as [] and not null. Ids are
    // JSON values, so one that is not a string can be tested too.
    json releases = json::array();
    for (const auto& id : ids) releases.push_back({{"id", id}, {"score", 100}, {"title", "Album"}});
    return json{{"count", releases.size()}, {"releases", releases}};
}

// ---- Discogs database search ----
inline json discogs_results(const std::vector<json>& covers) {
    json results = json::array();
    // A null cover is written as a null "cover_image", unlike the Deezer builder, which drops it.
    for (const auto& c : covers) results.push_back({{"id", 1}, {"title", "A - B"}, {"cover_image", c}});
    return json{{"pagination", {{"items", results.size()}}}, {"results", results}};
}

// ---- Wikipedia: the query API with a search generator ----
struct WikiPage {
    // The key alone tells pages apart: the "pageid" written inside is 1 for each, and a repeated
    // key replaces the earlier page.
    std::string key;  // the page id, the member name under query.pages
    json title;
    json extract;
    json index;
    json fullurl;
};
inline json wikipedia_answer(const std::vector<WikiPage>& pages) {
    // The library sorts object members by name, so "10" comes before "9" and the order of `pages`
    // is lost; only "index" can carry a ranking. Null fields are left out of their page.
    json p = json::object();
    for (const auto& w : pages) {
        json page{{"pageid", 1}, {"ns", 0}};
        if (!w.title.is_null()) page["title"] = w.title;
        if (!w.extract.is_null()) page["extract"] = w.extract;
        if (!w.index.is_null()) page["index"] = w.index;
        if (!w.fullurl.is_null()) page["fullurl"] = w.fullurl;
        p[w.key] = page;
    }
    return json{{"batchcomplete", ""}, {"query", {{"pages", p}}}};
}

// ---- Namu Wiki article pages ----
inline std::string namu_page(const std::string& og_title, const std::string& body) {
    // Title and body are inserted unescaped, so a double quote in the title would end the
    // attribute. The script holds a tag inside a string and the style holds braces, neither of
    // which is article text.
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
           "<meta property=\"og:title\" content=\"" + og_title + "\">"
           "<script>window.__data = {\"a\": \"<b>\"};</script><style>.x{color:red}</style></head>"
           "<body><div class=\"wiki\">" + body + "</div></body></html>";
}

}  // namespace qlr::testing::fixtures
