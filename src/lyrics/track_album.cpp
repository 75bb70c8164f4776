/*
 * Finds a track's album by asking iTunes for up to ten songs and taking the first whose artist and
 * title loosely match and whose cleaned album name is not empty. track_album turns failures along
 * the way into an empty optional, so callers cannot tell a network error from no match.
 * clean_album_name is pure text work and can be used alone.
 */
#include "lyrics/track_album.hpp"

#include <fmt/format.h>

#include <array>

#include "core/http.hpp"
#include "core/text.hpp"
#include "lyrics/fetch.hpp"
#include "lyrics/names.hpp"
#include "lyrics/unicode.hpp"

namespace qlr::song {

nlohmann::ordered_json to_json(const TrackAlbum& a) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["album"] = a.album;
    j["year"] = a.year;
    return j;
}

std::string clean_album_name(std::string_view album_in) {
    static constexpr std::array<std::string_view, 9> kNotes = {
        "version", "remaster", "edition", "deluxe", "mono", "stereo", "expanded", "anniversary", "bonus"};
    std::string album(album_in);
    // Drops trailing notes from the right, one per turn: "Hits (Live) (Remastered) (Deluxe)"
    // becomes "Hits (Live)", where the loop stops because "live" is not a listed word. The words
    // match as substrings, so "remaster" covers "Remastered".
    for (;;) {
        size_t open = album.rfind(" (");
        if (open == std::string::npos || !album.ends_with(')')) break;
        std::string tail = lower_text(std::string_view(album).substr(open));
        bool note = false;
        for (auto word : kNotes) note = note || tail.find(word) != std::string::npos;
        if (!note) break;
        album.resize(open);
    }
    album = trim_text(album);
    while (album.ends_with(" - Single")) album.resize(album.size() - 9);
    while (album.ends_with(" - EP")) album.resize(album.size() - 5);
    return album;
}

std::optional<TrackAlbum> track_album(std::string_view artist, std::string_view title, const SongServices& hosts) {
    auto client = http_client();
    if (!client) return std::nullopt;
    std::string term = trim_text(fmt::format("{} {}", artist, title));
    auto resp = fetch_get(*client, at(hosts.itunes, fmt::format("/search?term={}&entity=song&limit=10",
                                                                 percent_encode(term))));
    if (!resp) return std::nullopt;
    auto body = body_json(*resp);
    if (!body || !body->is_object()) return std::nullopt;
    auto results = body->find("results");
    if (results == body->end() || !results->is_array()) return std::nullopt;
    for (const auto& r : *results) {
        // An empty artist skips this test, leaving the title alone to decide.
        if (!artist.empty() && !loose_match(string_member(r, "artistName"), artist)) continue;
        if (!loose_match(string_member(r, "trackName"), title)) continue;
        std::string album = clean_album_name(string_member(r, "collectionName"));
        if (album.empty()) continue;
        // The year is the first four characters of the date: "2019-05-03" gives "2019".
        return TrackAlbum{std::move(album), std::string(first_chars(string_member(r, "releaseDate"), 4))};
    }
    return std::nullopt;
}

}  // namespace qlr::song
