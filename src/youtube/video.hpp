#pragma once
// Video details from the watch page's player response.

#include <cstdint>
#include <string>
#include <string_view>

#include "youtube/toolkit.hpp"

namespace qlr::yt {

struct VideoMeta {
    std::string published, views, description, title, channel, thumb, likes;
    std::uint64_t length = 0;
};

// "2024-08-14..." → "2024. 08. 14"; any other shape unchanged.
std::string format_dotted_date(std::string_view text);
// "1234567" → "1,234,567"; a text that is not all digits unchanged.
std::string group_thousands(std::string_view text);
// 11 letters, digits, "-" or "_".
bool is_video_id(std::string_view id);

// The facts of a watch page: the player response R (none when the page had none) and the
// page text, which the like count is searched in.
VideoMeta read_video_meta(const Json* response, std::string_view page);
std::string write_video_meta(const VideoMeta& m);

Result<std::string> video_meta(const Env& env, std::string_view video_id);

}  // namespace qlr::yt
