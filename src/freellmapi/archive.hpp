#pragma once
// Unpacking the gateway's zip archive into a staging folder. Every entry is checked before
// anything is written: a name that leaves the folder ("..", an absolute path, a drive, a
// backslash), a link that points out of it, two entries sharing their bytes or a total
// far beyond the archive's size refuses the whole archive. Stored and
// deflated entries only; each is checked against its size and CRC.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace qlr::freellmapi {

inline constexpr std::uint64_t kUnpackCeiling = 4ull << 30;  // all entries together
// All entries together unpack to at most this many times the archive's own size: an
// application compresses a few times over, while a small archive that claims gigabytes
// is a bomb.
inline constexpr std::uint64_t kMaxRatio = 100;
inline constexpr std::size_t kMaxEntries = 200000;

struct ZipEntry {
    std::string name;  // as stored, "/" separated
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t packed = 0;
    std::uint64_t size = 0;
    std::uint64_t local_offset = 0;
    std::uint32_t mode = 0;  // Unix mode bits when the archive carries them, else 0
    bool is_dir() const;
    bool is_link() const;
};

// The archive's directory; fails with a text that names what is wrong.
Result<std::vector<ZipEntry>> read_zip_directory(const std::filesystem::path& archive);

// The entry's path inside the folder, "" when it would leave it (or names nothing).
std::string contained_path(std::string_view name);
// True when a link at `link` (a contained path) with `target` stays inside the folder.
bool link_stays_inside(std::string_view link, std::string_view target);

// Unpacks the whole archive into `folder` (which must exist and be empty); links are made
// last, so no entry is ever written through one.
Result<void> unpack_zip(const std::filesystem::path& archive, const std::filesystem::path& folder);

}  // namespace qlr::freellmapi
