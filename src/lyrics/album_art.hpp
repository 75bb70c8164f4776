#pragma once
// Cover images for a song from iTunes Search, Deezer, MusicBrainz with the Cover Art
// Archive, and Discogs, in the order the user chose.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http.hpp"
#include "lyrics/services.hpp"

namespace qlr::song {

// Reads the user's Discogs token when the Discogs source is reached; none without one.
using TokenFn = std::function<std::optional<std::string>()>;

// "{n}x{n}bb" for the size clamped to 100 ... 1500.
std::string artwork_suffix(std::uint32_t size);

// The image at an http(s) address from a service answer: empty on any failure.
std::string download_image(const HttpClient& client, const std::string& url);

// The MusicBrainz release query for a title and an artist.
std::string musicbrainz_query(std::string_view artist, std::string_view title);

// The first image any provider yields, or empty bytes.
std::string find_album_art(const HttpClient& client, const SongServices& hosts, std::string_view artist,
                           std::string_view title, std::uint32_t size, const std::vector<std::string>& order,
                           const TokenFn& discogs_token);

// The command's body: never fails, empty bytes when there is no cover.
std::string album_art(std::string_view artist, std::string_view title, std::uint32_t size,
                      const std::vector<std::string>& order, const SongServices& hosts, const TokenFn& discogs_token);

// Artwork addresses from iTunes song and album searches, at most `max`.
std::vector<std::string> album_art_urls(std::string_view artist, std::string_view title, std::uint32_t size,
                                        std::uint64_t max, const SongServices& hosts);

}  // namespace qlr::song
