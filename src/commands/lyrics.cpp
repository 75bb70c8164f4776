/*
 * Looks up lyrics and albums for an artist and title and answers with JSON. The commands share no
 * state: each reads its arguments, hands them to the song functions with the common set of
 * services, and converts what comes back.
 */
#include "commands/lyrics.hpp"

#include "lyrics/providers.hpp"
#include "lyrics/track_album.hpp"

namespace qlr {

Result<Answer> cmd_fetch_lyrics(const Args& a, App&) {
    QLR_TRY(std::string artist, a.text("artist"));
    QLR_TRY(std::string title, a.text("title"));
    QLR_TRY(std::string site, a.text("site"));
    // The site goes in as a list of one, so this call names no other site to fall back on.
    QLR_TRY(song::LyricsResult r, song::fetch_lyrics_from(artist, title, {site}, song::song_services()));
    return Answer::of(song::to_json(r));
}

Result<Answer> cmd_fetch_synced_lyrics(const Args& a, App&) {
    QLR_TRY(std::string artist, a.text("artist"));
    QLR_TRY(std::string title, a.text("title"));
    QLR_TRY(song::LyricsResult r, song::fetch_synced_lyrics(artist, title, song::song_services()));
    return Answer::of(song::to_json(r));
}

Result<Answer> cmd_search_lyrics(const Args& a, App&) {
    QLR_TRY(std::string artist, a.text("artist"));
    QLR_TRY(std::string title, a.text("title"));
    QLR_TRY(std::vector<song::LyricsHit> hits, song::search_lyrics(artist, title, song::song_services()));
    // Starts as an array so that a search without hits answers [] and not null.
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& h : hits) out.push_back(song::to_json(h));
    return Answer::of(out);
}

Result<Answer> cmd_track_album(const Args& a, App&) {
    QLR_TRY(std::string artist, a.text("artist"));
    QLR_TRY(std::string title, a.text("title"));
    auto album = song::track_album(artist, title, song::song_services());
    // No album found is a normal outcome, answered with null and not as an error.
    if (!album) return Answer::null();
    return Answer::of(song::to_json(*album));
}

}  // namespace qlr
