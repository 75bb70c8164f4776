#pragma once
// Encyclopedia, song-facts and album-art commands.

#include "lib/dispatch.hpp"

namespace qlr {

Result<Answer> cmd_fetch_knowledge(const Args& a, App& app);
Result<Answer> cmd_fetch_song_facts(const Args& a, App& app);
Result<Answer> cmd_album_art(const Args& a, App& app);
Result<Answer> cmd_album_art_urls(const Args& a, App& app);

}  // namespace qlr
