/*
 * Turns the page's video site calls into calls of the yt functions. Each command reads its
 * arguments first, so a bad one ends the call before a client is made, then takes a new yt::Env
 * from site() and wraps the finished JSON text without parsing it again. No state is kept between
 * calls. Playlist items differ from the rest: their result comes through a callback, so that
 * command runs an event loop of its own until the work is done.
 */
#include "commands/youtube.hpp"

#include <asio/io_context.hpp>

#include <optional>

#include "core/endpoints.hpp"
#include "youtube/comments.hpp"
#include "youtube/playlist.hpp"
#include "youtube/search.hpp"
#include "youtube/settings.hpp"
#include "youtube/video.hpp"

namespace qlr {

namespace {

// A fresh client for every call, the site's address and the configured key.
Result<yt::Env> site() {
    QLR_TRY(HttpClient client, http_client());
    return yt::Env{std::move(client), endpoint("youtube", yt::kRealBase), yt::web_api_key()};
}

// The answers are written by hand in their fixed member order.
Answer json_text(std::string text) { return Answer{false, std::move(text), {}}; }

}  // namespace

Result<Answer> cmd_yt_search(const Args& a, App&) {
    QLR_TRY(std::string query, a.text("query"));
    QLR_TRY(std::string token, a.text("pageToken"));
    QLR_TRY(yt::Env env, site());
    QLR_TRY(std::string out, yt::search_videos(env, query, token));
    return json_text(std::move(out));
}

Result<Answer> cmd_yt_search_playlists(const Args& a, App&) {
    QLR_TRY(std::string query, a.text("query"));
    QLR_TRY(std::string token, a.text("pageToken"));
    QLR_TRY(yt::Env env, site());
    QLR_TRY(std::string out, yt::search_playlists(env, query, token));
    return json_text(std::move(out));
}

Result<Answer> cmd_yt_playlist_items(const Args& a, App&) {
    QLR_TRY(std::string list_id, a.text("listId"));
    QLR_TRY(std::string token, a.text("pageToken"));
    QLR_TRY(yt::Env env, site());
    // The dispatcher answers when this function returns, so the task stays with the call
    // until the attempts are done; the waits between them are timers of this io_context.
    asio::io_context io;
    // Declared after io, which the timers use, so they are destroyed before it.
    yt::AsioTimers timers(io);
    // Two layers: the optional tells whether the callback ran at all, the Result inside it whether
    // the fetch succeeded.
    std::optional<Result<std::string>> out;
    // The callback writes to the local `out` by reference, so it must not run after this function
    // has returned.
    yt::playlist_items(std::move(env), list_id, token, timers, [&](Result<std::string> r) { out = std::move(r); });
    // Blocks this thread until no timer or other work is left on io.
    io.run();
    // The loop ran out of work without the callback having been called.
    if (!out) return fail("YouTube: could not parse playlist page");
    QLR_TRY(std::string text, std::move(*out));
    return json_text(std::move(text));
}

Result<Answer> cmd_yt_playlist_meta(const Args& a, App&) {
    QLR_TRY(std::string list_id, a.text("listId"));
    QLR_TRY(yt::Env env, site());
    QLR_TRY(std::string out, yt::playlist_meta(env, list_id));
    return json_text(std::move(out));
}

Result<Answer> cmd_yt_video_meta(const Args& a, App&) {
    QLR_TRY(std::string video_id, a.text("videoId"));
    QLR_TRY(yt::Env env, site());
    QLR_TRY(std::string out, yt::video_meta(env, video_id));
    return json_text(std::move(out));
}

Result<Answer> cmd_yt_comments(const Args& a, App&) {
    QLR_TRY(std::string video_id, a.text("videoId"));
    QLR_TRY(std::string token, a.text("pageToken"));
    QLR_TRY(std::uint32_t sort, a.u32("sort"));
    QLR_TRY(yt::Env env, site());
    QLR_TRY(std::string out, yt::comments(env, video_id, token, sort));
    return json_text(std::move(out));
}

// Both tokens are plain strings, so swapping them in the call below would still compile; keep the
// order token, then page_token.
Result<Answer> cmd_yt_comment_replies(const Args& a, App&) {
    QLR_TRY(std::string token, a.text("token"));
    QLR_TRY(std::string page_token, a.text("pageToken"));
    QLR_TRY(yt::Env env, site());
    QLR_TRY(std::string out, yt::comment_replies(env, token, page_token));
    return json_text(std::move(out));
}

}  // namespace qlr
