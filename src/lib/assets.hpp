#pragma once
// The page carried inside the program: each file of the page build, brotli-compressed.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qlr {

struct EmbeddedAsset {
    std::string_view path;  // below the build folder, with a leading "/"
    const std::uint8_t* data;
    std::size_t size;
};

// The table made at build time from the page build.
std::span<const EmbeddedAsset> embedded_assets();

struct ServedAsset {
    std::string path;
    std::string mime;
    std::vector<std::uint8_t> bytes;
};

// Finds the entry for a request path (query dropped; "x", "x.html", "x/index.html", then
// "index.html") and decompresses it; nothing when not even the entry document is there.
std::optional<ServedAsset> serve_asset(std::string_view request_path, std::span<const EmbeddedAsset> table);
std::optional<ServedAsset> serve_asset(std::string_view request_path);

std::string mime_for(std::string_view path);

// Decompresses one brotli stream; nothing when it is corrupt.
std::optional<std::vector<std::uint8_t>> brotli_decompress(const std::uint8_t* data, std::size_t size);

}  // namespace qlr
