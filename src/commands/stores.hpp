#pragma once
// The page's way to its files: named stores in the data folder, files at chosen paths,
// and the settings file that the maker's desktop applications share.

#include <filesystem>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/dispatch.hpp"

namespace qlr {

// True for 1 to 96 ASCII letters, digits, "-", "_" or "." not beginning with ".".
bool is_store_name(std::string_view name);

// The file of a named store: "bad store name: {}" for a bad name (checked first),
// "data dir not initialised" before the setup hook has run.
Result<std::filesystem::path> store_path(std::string_view name);

// The maker-wide settings file: com.harrowmint.desktop/settings.json beside the data folder.
std::optional<std::filesystem::path> vel_settings_path();

Result<Answer> cmd_store_read(const Args& a, App& app);
Result<Answer> cmd_store_write(const Args& a, App& app);
// The name a store's unreadable file is kept under: library.jsonl -> library.bad-{ms}.jsonl.
std::string aside_store_name(std::string_view name, std::uint64_t ms);

// Moves a store's file aside under aside_store_name before anything replaces it; answers the
// name it took, or null when there was no file.
Result<Answer> cmd_store_keep_aside(const Args& a, App& app);
Result<Answer> cmd_store_delete(const Args& a, App& app);
Result<Answer> cmd_file_stat(const Args& a, App& app);
Result<Answer> cmd_file_read(const Args& a, App& app);
Result<Answer> cmd_file_write(const Args& a, App& app);
Result<Answer> cmd_vel_settings(const Args& a, App& app);

}  // namespace qlr
