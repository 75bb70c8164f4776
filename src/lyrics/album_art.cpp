/*
 * Looks for a cover by asking one music service after another and stopping at the first downloaded
 * picture. find_album_art walks the source keys and calls the from_ helper that belongs to each
 * known key; a helper turns a search answer into picture addresses and returns bytes, or an empty
 * string, which sends control on to the next key. Failed requests and unreadable answers therefore
 * travel as emptiness, not as errors. album_art_urls takes a path of its own: it asks iTunes alone
 * and collects addresses without downloading them.
 */
#include "lyrics/album_art.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "core/text.hpp"
#include "lyrics/fetch.hpp"
#include "lyrics/names.hpp"
#include "lyrics/unicode.hpp"

namespace qlr::song {

namespace {
const nlohmann::json* array_member(const nlohmann::json& j, std::string_view key) {
    // The result points into j, so the caller must keep its parsed body alive while it loops over
    // the array. A non-object, a missing key and a member of another kind all give null.
    if (!j.is_object()) return nullptr;
    auto it = j.find(key);
    return it != j.end() && it->is_array() ? &*it : nullptr;
}

std::string search_text(std::string_view artist, std::string_view title) {
    // Trimming comes before encoding: with an empty artist the joined text starts with a space,
    // which would otherwise be encoded into the search term.
    return percent_encode(trim_text(fmt::format("{} {}", artist, title)));
}

bool is_image_type(const HttpResponse& r) {
    auto type = r.header("content-type");
    if (!type) return false;
    std::string t = trim_text(*type);
    // Media types compare without regard to case, so "Image/JPEG" has to pass like "image/jpeg".
    // The lambda takes unsigned char because std::tolower is undefined for negative char values.
    std::ranges::transform(t, t.begin(), [](unsigned char c) { return std::tolower(c); });
    return t.starts_with("image/");
}

// Escapes what would end or change a quoted phrase of the search syntax.
std::string phrase(std::string_view text) {
    std::string out;
    for (char c : trim_unicode(text)) {
        // Works on the input, not on out, so an added backslash is not escaped again: 7" Mix
        // becomes 7\" Mix.
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

std::string from_itunes(const HttpClient& client, const SongServices& hosts, std::string_view artist,
                        std::string_view title, std::uint32_t size) {
    const std::string suffix = artwork_suffix(size);
    // Songs are the second chance when no album hit leads to a picture. A failed request or an
    // unusable body only skips to the next entity.
    for (std::string_view entity : {"album", "song"}) {
        auto resp = fetch_get(client, at(hosts.itunes, fmt::format("/search?term={}&entity={}&limit=8",
                                                                    search_text(artist, title), entity)));
        if (!resp || !is_success(resp->status)) continue;
        auto body = body_json(*resp);
        if (!body) continue;
        const auto* results = array_member(*body, "results");
        if (!results) continue;
        for (const auto& r : *results) {
            // An empty artist switches this test off; the comparison of titles below still
            // applies.
            if (!artist.empty() && !loose_match(string_member(r, "artistName"), artist)) continue;
            std::string name = string_member(r, entity == "album" ? "collectionName" : "trackName");
            if (!loose_match(name, title)) continue;
            auto art = r.find("artworkUrl100");
            if (art == r.end() || !art->is_string()) continue;
            std::string small = art->get<std::string>();
            // The size is part of the picture's address: with the suffix 600x600bb, a file name
            // 100x100bb.jpg becomes 600x600bb.jpg. An address without that piece is tried
            // unchanged.
            std::string image = download_image(client, replace_all(small, "100x100bb", suffix));
            if (!image.empty()) return image;
            // The resized picture is missing: the 100 px one, but only a real image.
            if (!is_web_address(small)) continue;
            // Uses fetch_get directly because the content type is needed below, and download_image
            // hands back the body alone.
            auto fallback = fetch_get(client, small);
            if (!fallback) continue;
            if (fallback->body.empty()) return {};
            if (is_success(fallback->status) && is_image_type(*fallback)) return std::move(fallback->body);
        }
    }
    return {};
}

std::string from_deezer(const HttpClient& client, const SongServices& hosts, std::string_view artist,
                        std::string_view title) {
    auto resp = fetch_get(client, at(hosts.deezer, fmt::format("/search/album?q={}&limit=8", search_text(artist, title))));
    if (!resp) return {};
    auto body = body_json(*resp);
    if (!body) return {};
    const auto* data = array_member(*body, "data");
    if (!data) return {};
    for (const auto& album : *data) {
        std::string album_artist;
        if (album.is_object())
            if (auto a = album.find("artist"); a != album.end()) album_artist = string_member(*a, "name");
        if (!artist.empty() && !loose_match(album_artist, artist)) continue;
        if (!loose_match(string_member(album, "title"), title)) continue;
        // Largest cover first; a missing key or a failed download moves on to the next key, and
        // after the last one to the next album.
        for (std::string_view key : {"cover_xl", "cover_big", "cover_medium"}) {
            std::string url = string_member(album, key);
            if (url.empty()) continue;
            std::string image = download_image(client, url);
            if (!image.empty()) return image;
        }
    }
    return {};
}

std::string from_caa(const HttpClient& client, const SongServices& hosts, std::string_view artist,
                     std::string_view title) {
    // Two services work together here: MusicBrainz gives release ids, and the cover host is then
    // asked for the front picture of each. No loose_match follows, since the quoted phrases of the
    // query already narrow the releases. With five releases and two sizes, a search without any
    // cover costs ten downloads.
    std::string query = percent_encode(musicbrainz_query(artist, title));
    auto resp = fetch_get(client, at(hosts.musicbrainz, fmt::format("/ws/2/release/?query={}&fmt=json&limit=5", query)));
    if (!resp) return {};
    auto body = body_json(*resp);
    if (!body) return {};
    const auto* releases = array_member(*body, "releases");
    if (!releases) return {};
    for (const auto& release : *releases) {
        // For a non-object end() stands in, and the next line tests is_object again, so id is read
        // only when it was really found.
        auto id = release.is_object() ? release.find("id") : release.end();
        if (!release.is_object() || id == release.end() || !id->is_string()) continue;
        std::string path = "/release/" + percent_encode(id->get<std::string>());
        for (std::string_view front : {"/front-1200", "/front-500"}) {
            std::string image = download_image(client, at(hosts.coverart, path + std::string(front)));
            if (!image.empty()) return image;
        }
    }
    return {};
}

std::string from_discogs(const HttpClient& client, const SongServices& hosts, std::string_view artist,
                         std::string_view title, const TokenFn& discogs_token) {
    // Calling an empty std::function would throw, so a missing reader counts as no token. Without
    // a token the source gives up before any request.
    std::optional<std::string> token = discogs_token ? discogs_token() : std::nullopt;
    if (!token || trim_unicode(*token).empty()) return {};
    // The token goes with the search only, never with the image downloads.
    auto resp = fetch_get(client,
                          at(hosts.discogs, fmt::format("/database/search?q={}&type=release&per_page=5",
                                                        search_text(artist, title))),
                          {{"Authorization", fmt::format("Discogs token={}", *token)}});
    if (!resp) return {};
    auto body = body_json(*resp);
    if (!body) return {};
    const auto* results = array_member(*body, "results");
    if (!results) return {};
    // Hits are not compared with the artist or title: the first cover that downloads is taken, in
    // the order of the answer.
    for (const auto& r : *results) {
        std::string cover = string_member(r, "cover_image");
        if (cover.empty() || cover.find("spacer") != std::string::npos) continue;
        std::string image = download_image(client, cover);
        if (!image.empty()) return image;
    }
    return {};
}
}  // namespace

std::string artwork_suffix(std::uint32_t size) {
    // Sizes out of range are pulled to the nearest bound, not refused: 50 gives 100x100bb and 3000
    // gives 1500x1500bb. At 100 the suffix equals the text it replaces, so the address stays the
    // same.
    std::uint32_t n = std::clamp<std::uint32_t>(size, 100, 1500);
    return fmt::format("{}x{}bb", n, n);
}

std::string download_image(const HttpClient& client, const std::string& url) {
    if (!is_web_address(url)) return {};
    auto resp = fetch_get(client, url);
    if (!resp || !is_success(resp->status)) return {};
    // The explicit move avoids copying the picture, because a member of a local object is not
    // moved on return by itself.
    return std::move(resp->body);
}

std::string musicbrainz_query(std::string_view artist, std::string_view title) {
    if (artist.empty()) return fmt::format("release:\"{}\"", phrase(title));
    return fmt::format("release:\"{}\" AND artist:\"{}\"", phrase(title), phrase(artist));
}

std::string find_album_art(const HttpClient& client, const SongServices& hosts, std::string_view artist,
                           std::string_view title, std::uint32_t size, const std::vector<std::string>& order,
                           const TokenFn& discogs_token) {
    // Discogs is left out of the default, so it runs only when the caller's order names it.
    static const std::vector<std::string> kDefault = {"itunes", "deezer", "caa"};
    for (const std::string& key : order.empty() ? kDefault : order) {
        // Fresh for each key, so an unknown key leaves it empty and is skipped without an error.
        std::string image;
        if (key == "itunes") image = from_itunes(client, hosts, artist, title, size);
        else if (key == "deezer") image = from_deezer(client, hosts, artist, title);
        else if (key == "caa") image = from_caa(client, hosts, artist, title);
        else if (key == "discogs") image = from_discogs(client, hosts, artist, title, discogs_token);
        if (!image.empty()) return image;
    }
    return {};
}

std::string album_art(std::string_view artist, std::string_view title, std::uint32_t size,
                      const std::vector<std::string>& order, const SongServices& hosts, const TokenFn& discogs_token) {
    auto client = http_client();
    // To the caller, a client that cannot be made looks the same as no cover found.
    if (!client) return {};
    return find_album_art(*client, hosts, artist, title, size, order, discogs_token);
}

std::vector<std::string> album_art_urls(std::string_view artist, std::string_view title, std::uint32_t size,
                                        std::uint64_t max, const SongServices& hosts) {
    std::vector<std::string> urls;
    const std::string suffix = artwork_suffix(size);
    // Bounds one request, while max bounds the whole list: with max 40 each search asks for 25, so
    // 50 distinct addresses may gather before the cut to 40. With max 0 one hit is still
    // requested, and the resize below empties the list.
    const std::uint64_t limit = std::clamp<std::uint64_t>(max, 1, 25);
    auto client = http_client();
    if (!client) return urls;
    for (std::string_view entity : {"song", "album"}) {
        auto resp = fetch_get(*client, at(hosts.itunes, fmt::format("/search?term={}&entity={}&limit={}",
                                                                     search_text(artist, title), entity, limit)));
        if (resp && is_success(resp->status)) {
            if (auto body = body_json(*resp)) {
                if (const auto* results = array_member(*body, "results")) {
                    for (const auto& r : *results) {
                        std::string who = string_member(r, "artistName");
                        if (!artist.empty() && !loose_match(who, artist)) continue;
                        // Looks at the artist of the hit, not the wanted one, so collections stay
                        // out even when they passed the match above.
                        std::string lowered = lower_text(who);
                        if (lowered.find("various") != std::string::npos ||
                            lowered.find("compilation") != std::string::npos)
                            continue;
                        auto art = r.find("artworkUrl100");
                        if (art == r.end() || !art->is_string()) continue;
                        std::string url = replace_all(art->get<std::string>(), "100x100bb", suffix);
                        // Hits that share one cover give the same address; keeping the first
                        // preserves the order of the answers.
                        if (std::ranges::find(urls, url) == urls.end()) urls.push_back(std::move(url));
                    }
                }
            }
        }
        // Spares the album search when the songs already filled the list.
        if (urls.size() >= max) break;
    }
    if (urls.size() > max) urls.resize(max);
    return urls;
}

}  // namespace qlr::song
