#pragma once
// The video site commands: search, playlists, video details, comments.

#include "lib/dispatch.hpp"

namespace qlr {

Result<Answer> cmd_yt_search(const Args& a, App& app);
Result<Answer> cmd_yt_search_playlists(const Args& a, App& app);
Result<Answer> cmd_yt_playlist_items(const Args& a, App& app);
Result<Answer> cmd_yt_playlist_meta(const Args& a, App& app);
Result<Answer> cmd_yt_video_meta(const Args& a, App& app);
Result<Answer> cmd_yt_comments(const Args& a, App& app);
Result<Answer> cmd_yt_comment_replies(const Args& a, App& app);

}  // namespace qlr
