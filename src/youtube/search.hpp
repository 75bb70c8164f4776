#pragma once
// Video and playlist search: the first page scraped from the results page, further pages
// from the internal search API.

#include <string>
#include <string_view>
#include <vector>

#include "youtube/toolkit.hpp"

namespace qlr::yt {

// Video rows of a results tree, in walk order.
std::vector<VideoItem> collect_search_videos(const Json& j);
// Playlist rows (renderers and playlist lockups) of a results tree, in walk order.
std::vector<PlaylistItem> collect_playlists(const Json& j);
// The token of the next results page: filter chips offer tokens too, and those are no page.
std::string search_next_token(const Json& j);

// The answers as JSON text: {"items":[...],"nextPageToken":"..."}.
Result<std::string> search_videos(const Env& env, std::string_view query, std::string_view page_token);
Result<std::string> search_playlists(const Env& env, std::string_view query, std::string_view page_token);

}  // namespace qlr::yt
