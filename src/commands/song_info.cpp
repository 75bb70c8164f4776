/*
 * Fetches encyclopedia texts, song facts and album art through the shared song services. The
 * texts, facts and art addresses go back as JSON, while the image itself goes back as raw bytes.
 * Each handler checks its arguments in turn and stops at the first bad one, before anything is
 * fetched.
 */
#include "commands/song_info.hpp"

#include "facts/facts.hpp"
#include "knowledge/knowledge.hpp"
#include "lyrics/album_art.hpp"
#include "secrets/keychain.hpp"

namespace qlr {

Result<Answer> cmd_fetch_knowledge(const Args& a, App&) {
    QLR_TRY(std::string query, a.text("query"));
    QLR_TRY(std::string provider, a.text("provider"));
    QLR_TRY(std::optional<std::string> kind, a.opt_text("kind"));
    QLR_TRY(std::optional<std::string> must, a.opt_text("must"));
    // `kind` and `must` may be absent and are passed on that way, which keeps "not given" apart
    // from an empty text.
    QLR_TRY(song::KnowledgeResult r, song::fetch_knowledge(query, provider, kind, must, song::song_services()));
    return Answer::of(song::to_json(r));
}

Result<Answer> cmd_fetch_song_facts(const Args& a, App&) {
    QLR_TRY(std::string artist, a.text("artist"));
    QLR_TRY(std::string title, a.text("title"));
    QLR_TRY(std::string provider, a.text("provider"));
    QLR_TRY(song::SongFactsResult r, song::fetch_song_facts(artist, title, provider, song::song_services()));
    return Answer::of(song::to_json(r));
}

Result<Answer> cmd_album_art(const Args& a, App&) {
    QLR_TRY(std::string artist, a.text("artist"));
    QLR_TRY(std::string title, a.text("title"));
    QLR_TRY(std::uint32_t size, a.u32("size"));
    QLR_TRY(std::vector<std::string> order, a.texts("order"));
    // The key is handed over as a function, so the keychain is read only if and when album_art
    // calls it.
    std::string image = song::album_art(artist, title, size, order, song::song_services(),
                                        [] { return keychain_get("discogs"); });
    // Copied byte for byte without JSON encoding; an empty image gives an empty answer, not an
    // error.
    return Answer::raw(std::vector<std::uint8_t>(image.begin(), image.end()));
}

Result<Answer> cmd_album_art_urls(const Args& a, App&) {
    QLR_TRY(std::string artist, a.text("artist"));
    QLR_TRY(std::string title, a.text("title"));
    QLR_TRY(std::uint32_t size, a.u32("size"));
    QLR_TRY(std::uint64_t max, a.u64("max"));
    // Answers the addresses alone, so the page can load the pictures itself.
    return Answer::of(nlohmann::json(song::album_art_urls(artist, title, size, max, song::song_services())));
}

}  // namespace qlr
