#pragma once

// The on-disk side of the sync store: dataset folders, log files, the two
// kinds of line, stamps, device ids, and the file primitives. Other devices
// read these files, so every byte written here is an interface.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cindral/result.hpp"

namespace cindral {

inline constexpr int kLogVersion = 1;

// Lines nesting arrays and objects deeper than this (the line's own object
// counts as one level, an empty array or object as one too) are unusable. The log format itself sets no limit;
// this program does, because every reader and writer of a value recurses
// and a hostile line could otherwise exhaust the stack. Both line readers
// keep the same limit, such a line counts in `bad` like any other unusable
// line (the status line shows that figure), and the writer never makes one.
inline constexpr int kMaxJsonDepth = 128;

struct Dataset {
  std::filesystem::path dir;
  std::string name;
  std::filesystem::path root;  // the sync root `dir` lies in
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

// Files of the sync folder are reached from its root: the root is opened as
// it stands (the user chose it, a link there included) and every folder below
// it without following a link, so nothing another device or program plants
// inside the folder leads a read or a write out of it. A link in a folder's
// place is an error ("{path below the root} is a link, not a folder") and
// nothing is written. The root itself is never made (a missing one fails a
// write with missing_folder_text); the folders below it are made by the
// writers. The forms without a root are for the data folder.

Result<std::vector<std::string>> list_log_files(const std::filesystem::path& log_dir);
Result<std::vector<std::string>> list_log_files(const std::filesystem::path& root, const std::filesystem::path& log_dir);

// Whether a read goes through a symbolic link at the path. Logs are read
// without: a link is not a log (it is never listed) and may point anywhere.
enum class Links { refuse, follow };

// A regular file as UTF-8 text (invalid sequences replaced), none when it is
// missing. A special file (a FIFO, a socket) is an error, never waited on.
Result<std::optional<std::string>> read_opt(const std::filesystem::path& path, Links links = Links::refuse);
// The same, the bytes as they are on disk.
Result<std::optional<std::string>> read_bytes_opt(const std::filesystem::path& path, Links links = Links::refuse);
// The same for a file below the sync root; a link is refused at every level.
Result<std::optional<std::string>> read_opt(const std::filesystem::path& root, const std::filesystem::path& path);
Result<std::optional<std::string>> read_bytes_opt(const std::filesystem::path& root, const std::filesystem::path& path);

// "{file name} is not a regular file": a link or a special file where a log
// or a store file should be.
std::string not_regular_text(const std::filesystem::path& path);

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
std::string dataset_signature(const std::filesystem::path& root, const std::filesystem::path& dataset_dir);
Result<std::string> dataset_sig(const std::filesystem::path& root, std::string_view id);

// Appends to a regular file that is not a link, creating it when missing,
// and answers once the bytes are on the storage device.
Result<void> append_file(const std::filesystem::path& path, std::string_view bytes);

// "sync folder missing: {folder}": a folder a write needs that went away
// (the root of the writers below the root).
std::string missing_folder_text(const std::filesystem::path& folder);
// Replaces a file whole through `tmp`: made new (whatever was at that name is
// removed first), written, flushed, renamed over the path, and the folder
// flushed, so a crash or a power loss leaves the old file or the new one.
Result<void> replace_file(const std::filesystem::path& path, const std::filesystem::path& tmp, std::string_view bytes);
// replace_file through the path with ".tmp" appended.
Result<void> atomic_write(const std::filesystem::path& path, std::string_view bytes);
// Makes the sync root when it is not there, following what is above it (the
// user named it); the writers below never make it themselves.
Result<void> make_root(const std::filesystem::path& root);
// The three writers for a file below the sync root; `tmp` lies beside `path`.
Result<void> append_file(const std::filesystem::path& root, const std::filesystem::path& path, std::string_view bytes);
Result<void> replace_file(const std::filesystem::path& root, const std::filesystem::path& path,
                          const std::filesystem::path& tmp, std::string_view bytes);
Result<void> atomic_write(const std::filesystem::path& root, const std::filesystem::path& path, std::string_view bytes);

// The file calls of the writers above, for tests that trace them or make one
// fail: the hook sees each call with its path before it is made and answers
// 0 to let it run or an error number to fail it as the system would.
enum class FileCall { open, create, write, sync, sync_data, rename, sync_folder, remove };
using FileCallHook = std::function<int(FileCall call, const std::filesystem::path& path)>;
void set_file_call_hook(FileCallHook hook);  // empty: none

inline std::filesystem::path log_dir_of(const Dataset& ds) { return ds.dir / "log"; }

}  // namespace cindral
