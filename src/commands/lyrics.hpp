/*
 * Declares the handlers that look a song up by artist and title and answer with JSON.
 */
#pragma once
// Lyrics and track-album commands.

#include "lib/dispatch.hpp"

namespace qlr {

Result<Answer> cmd_fetch_lyrics(const Args& a, App& app);
Result<Answer> cmd_fetch_synced_lyrics(const Args& a, App& app);
Result<Answer> cmd_search_lyrics(const Args& a, App& app);
Result<Answer> cmd_track_album(const Args& a, App& app);

}  // namespace qlr
