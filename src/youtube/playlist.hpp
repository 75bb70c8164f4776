#pragma once
// Playlist items (one page of a playlist's videos) and playlist details (the header facts).

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "youtube/timers.hpp"
#include "youtube/toolkit.hpp"

namespace qlr::yt {

inline constexpr std::chrono::milliseconds kPlaylistRetryStep{700};
inline constexpr int kPlaylistAttempts = 3;

// Video rows of a playlist tree (renderers and video lockups), in walk order.
std::vector<VideoItem> collect_playlist_videos(const Json& j);
// The seed video of an automatic mix list id (RD, RDAMVM, RDMM, RDEM forms), or none.
std::optional<std::string> radio_seed_video_id(std::string_view list_id);
// The playlist's title from a first page's data: header, then metadata, then microformat.
std::string playlist_title(const Json& data);
// The next item page: the token of the item list itself when the page has one.
std::string playlist_next_token(const Json& data);

// {"items":[...],"nextPageToken":"...","title":"..."}. A first page is tried up to three
// times while it holds no page data, waiting 700 ms and 1400 ms on `timers` in between;
// `done` is called exactly once.
using Done = std::function<void(Result<std::string>)>;
void playlist_items(Env env, std::string_view list_id, std::string_view page_token, Timers& timers, Done done);

// The playlist's header facts: {"channel","channelAvatar","videoCount","viewCount","updated"}.
struct PlaylistMeta {
    std::string channel, channelAvatar, videoCount, viewCount, updated;
};
PlaylistMeta read_playlist_meta(const Json& data);
Result<std::string> playlist_meta(const Env& env, std::string_view list_id);

}  // namespace qlr::yt
