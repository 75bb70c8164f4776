/*
 * Reads a release manifest line by line, without a YAML parser, and picks the archive for one
 * architecture. Each "- url:" line opens an entry that later lines fill in, and lines of other
 * kinds are skipped. The choice is the first entry with a digest, the right suffix and a plain
 * file name.
 */
#include "freellmapi/manifest.hpp"

#include <fmt/format.h>

namespace qlr::freellmapi {

namespace {

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

}  // namespace

std::vector<ReleaseAsset> parse_release_manifest(std::string_view text) {
    std::vector<ReleaseAsset> assets;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view raw = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (raw.ends_with('\r')) raw.remove_suffix(1);
        std::string_view line = trim_blanks(raw);
        // Only indented fields belong to an entry; an unindented "sha512:" further down would
        // otherwise overwrite the last entry's digest.
        const bool indented = raw.starts_with(' ');
        if (line.starts_with("- url:")) {
            assets.push_back({std::string(trim_blanks(line.substr(6))), {}, 0});
        } else if (line.starts_with("sha512:") && indented && !assets.empty()) {
            assets.back().sha512 = std::string(trim_blanks(line.substr(7)));
        } else if (line.starts_with("size:") && indented && !assets.empty()) {
            assets.back().size = manifest_size(trim_blanks(line.substr(5)));
        }
    }
    return assets;
}

std::uint64_t manifest_size(std::string_view value) {
    if (value.starts_with('+')) value.remove_prefix(1);
    // Nineteen digits stay below 2^64 (about 1.8e19), so the sum can't overflow. Zero stands for
    // an unknown size.
    if (value.empty() || value.size() > 19) return 0;
    std::uint64_t n = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
}

bool is_bare_file_name(std::string_view name) {
    // The name becomes part of a local path and of a download address, so ".." is refused
    // anywhere, even in "a..b.zip".
    if (name.empty() || name == "." || name.find("..") != std::string_view::npos) return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':' || c == '?' || c == '#' || c == '%') return false;
    return true;
}

std::optional<ReleaseAsset> choose_asset(const std::vector<ReleaseAsset>& assets, std::string_view arch) {
    // For "arm64" the name must end with "-arm64.zip".
    const std::string suffix = fmt::format("-{}.zip", arch);
    for (const auto& a : assets)
        if (!a.sha512.empty() && a.url.ends_with(suffix) && is_bare_file_name(a.url)) return a;
    return std::nullopt;
}

}  // namespace qlr::freellmapi
