#pragma once
// The album a track belongs to, from iTunes Search.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "lyrics/services.hpp"

namespace qlr::song {

struct TrackAlbum {
    std::string album;
    std::string year;
};

// {"album", "year"} in that order.
nlohmann::ordered_json to_json(const TrackAlbum& a);

// An album name without its edition notes and without " - Single" / " - EP".
std::string clean_album_name(std::string_view album);

// The first matching result's album; nothing on any failure.
std::optional<TrackAlbum> track_album(std::string_view artist, std::string_view title, const SongServices& hosts);

}  // namespace qlr::song
