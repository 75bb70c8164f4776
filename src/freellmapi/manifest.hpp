#pragma once
// The release manifest of the gateway's downloads ("latest-mac.yml"): only the asset
// lines are read, and only a bare file name is ever taken from it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qlr::freellmapi {

struct ReleaseAsset {
    std::string url;     // the archive's file name below the feed
    std::string sha512;  // base64 of the digest; empty when not given
    std::uint64_t size = 0;
    bool operator==(const ReleaseAsset&) const = default;
};

std::vector<ReleaseAsset> parse_release_manifest(std::string_view text);
// "+123" reads 123; anything but an unsigned decimal number reads 0.
std::uint64_t manifest_size(std::string_view value);
// A plain file name: nothing that could reach another place below (or beyond) the feed.
bool is_bare_file_name(std::string_view name);
// The first asset with a digest whose bare name ends "-{arch}.zip".
std::optional<ReleaseAsset> choose_asset(const std::vector<ReleaseAsset>& assets, std::string_view arch = "arm64");

}  // namespace qlr::freellmapi
