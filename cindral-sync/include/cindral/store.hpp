#pragma once

// The on-disk side of the sync store: dataset folders, log files, the two
// kinds of line, stamps, device ids, and the file primitives. Other devices
// read these files, so every byte written here is an interface.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cindral/result.hpp"

namespace cindral {

inline constexpr int kLogVersion = 1;

// Lines nesting arrays and objects deeper than this are unusable: deeper
// values would exhaust the stack of every writer and reader.
inline constexpr int kMaxJsonDepth = 128;

struct Dataset {
  std::filesystem::path dir;
  std::string name;
};

struct LogEntry {
  std::string r;
  std::string t;
  std::optional<std::string> f;
  nlohmann::json v;
  std::size_t seq = 0;
};

struct ParsedLog {
  std::vector<LogEntry> entries;
  std::optional<nlohmann::json> header;
  std::size_t bad = 0;
  bool newer = false;
};

// "{message} (os error {n})", the text every file failure reaches the page as.
std::string io_error_text(int err);

// Bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string bytes);
bool is_valid_utf8(std::string_view bytes);

Result<Dataset> resolve_dataset(const std::filesystem::path& root, std::string_view id);

Result<std::vector<std::string>> list_log_files(const std::filesystem::path& log_dir);

Result<std::optional<std::string>> read_opt(const std::filesystem::path& path);

ParsedLog parse_log(std::string_view text);

std::string header_line(std::string_view dataset_name, std::string_view device_id);
std::string record_line(const LogEntry& entry);

// One JSON value, white space around it allowed; discarded when the text is
// anything else. Never throws.
nlohmann::json parse_strict(std::string_view text);

// Compact JSON text of a string, raw UTF-8, escaped only where JSON requires.
std::string json_quote(std::string_view text);

bool is_valid_stamp(std::string_view stamp);
bool is_valid_device_id(std::string_view id);

// Depth of nested arrays and objects of a value (a scalar has depth 0).
// Counting stops once `limit` is exceeded, so it never recurses deeper.
int json_depth(const nlohmann::json& value, int limit = kMaxJsonDepth);

std::string dataset_signature(const std::filesystem::path& dataset_dir);
Result<std::string> dataset_sig(const std::filesystem::path& root, std::string_view id);

Result<void> append_file(const std::filesystem::path& path, std::string_view bytes);
Result<void> atomic_write(const std::filesystem::path& path, std::string_view bytes);

inline std::filesystem::path log_dir_of(const Dataset& ds) { return ds.dir / "log"; }

}  // namespace cindral
