#pragma once
// Where the program keeps its files, and the process-wide cell that holds the data folder.

#include <filesystem>
#include <optional>

#include "core/error.hpp"

namespace qlr {

inline constexpr const char* kBundleId = "com.harrowmint.quillora";
inline constexpr const char* kSiblingBundleId = "com.harrowmint.pebblewick";

// HOME when set and not empty, else the account's home folder from the user database.
std::optional<std::filesystem::path> home_dir();

// The per-user application data folder named after the bundle identifier:
// ~/Library/Application Support/<id> on macOS, ${XDG_DATA_HOME:-~/.local/share}/<id> elsewhere.
// Fails with "unknown path" when no base folder is known.
Result<std::filesystem::path> resolve_data_folder();

// The write-once cell: filled by the setup hook, read by every store.
bool set_data_dir(const std::filesystem::path& p);  // false (and the old value kept) when already set
std::optional<std::filesystem::path> data_dir();
Result<std::filesystem::path> require_data_dir();  // "data dir not initialised" while empty

}  // namespace qlr
