/*
 * Turns a request path into a whole decompressed file from a table of brotli entries. The path is
 * stripped to the form the table can match, fallback names are tried in turn, and the entry found
 * is unpacked in memory. The content type comes from the entry's own path, so a request without an
 * extension still gets the right one. Nothing is cached: each successful call decompresses again
 * and hands the caller its own bytes.
 */
#include "lib/assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <utility>

namespace qlr {

std::optional<std::vector<std::uint8_t>> brotli_decompress(const std::uint8_t* data, std::size_t size) {
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!st) return std::nullopt;
    std::vector<std::uint8_t> out;
    std::array<std::uint8_t, 65536> buf;
    size_t avail_in = size;
    const uint8_t* next_in = data;
    BrotliDecoderResult r;
    // A full buffer ends one pass and asks for another. Input that stops short ends the loop as
    // well, and is then refused below because the result is not success.
    do {
        size_t avail_out = buf.size();
        uint8_t* next_out = buf.data();
        r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        // The decoder has moved next_out past what it wrote, so a partly filled last buffer adds
        // only its real bytes.
        out.insert(out.end(), buf.data(), next_out);
    } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    BrotliDecoderDestroyInstance(st);
    if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return out;
}

std::string mime_for(std::string_view path) {
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {".html", "text/html"},       {".js", "text/javascript"},  {".mjs", "text/javascript"},
        {".css", "text/css"},         {".svg", "image/svg+xml"},   {".json", "application/json"},
        {".woff2", "font/woff2"},     {".woff", "font/woff"},      {".png", "image/png"},
        {".jpg", "image/jpeg"},       {".ico", "image/x-icon"},    {".txt", "text/plain"},
        {".wasm", "application/wasm"}, {".map", "application/json"},
    };
    // The match is on the exact ending, case included: "app.js.map" gives application/json, while
    // "A.PNG" falls through to the default.
    for (auto [ext, type] : kTypes)
        if (path.ends_with(ext)) return std::string(type);
    return "application/octet-stream";
}

std::optional<ServedAsset> serve_asset(std::string_view request_path, std::span<const EmbeddedAsset> table) {
    std::string_view p = request_path.substr(0, request_path.find('?'));
    if (p.starts_with('/')) p.remove_prefix(1);
    std::string want = p.empty() ? std::string("index.html") : std::string(p);
    auto find = [&](const std::string& rel) -> const EmbeddedAsset* {
        // Table paths carry a leading "/" and rel does not. The size test also guarantees at least
        // one character before substr(1) is taken.
        for (const auto& a : table)
            if (a.path.size() == rel.size() + 1 && a.path.substr(1) == rel) return &a;
        return nullptr;
    };
    const EmbeddedAsset* hit = find(want);
    if (!hit) hit = find(want + ".html");
    if (!hit) hit = find(want + "/index.html");
    if (!hit) hit = find("index.html");
    if (!hit) return std::nullopt;
    auto bytes = brotli_decompress(hit->data, hit->size);
    if (!bytes) return std::nullopt;
    return ServedAsset{std::string(hit->path), mime_for(hit->path), std::move(*bytes)};
}

std::optional<ServedAsset> serve_asset(std::string_view request_path) {
    return serve_asset(request_path, embedded_assets());
}

}  // namespace qlr
