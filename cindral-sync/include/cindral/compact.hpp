#pragma once

// Compaction of a device's own log: the lines that no longer decide anything
// move to monthly history files and the log is rewritten with the rest.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cindral/result.hpp"
#include "cindral/store.hpp"

namespace cindral {

struct Partition {
  std::vector<LogEntry> live;  // one winner per (record, field or none)
  std::vector<LogEntry> dead;  // everything else
};

// Both lists sorted by (stamp bytes, seq).
Partition partition_live(std::vector<LogEntry> entries);
// How many entries partition_live would keep live.
std::size_t count_live(const std::vector<LogEntry>& entries);

// "YYYYMM" of a stamp.
std::string month_key(std::string_view stamp);

// Whether a log with these counts is due for compaction.
inline bool compaction_due(std::size_t entries, std::size_t live) { return entries > 4 * live + 200; }

std::filesystem::path own_log_path(const Dataset& ds, std::string_view device_id);
std::filesystem::path history_path(const Dataset& ds, std::string_view device_id, std::string_view month);

// (live, dead) of the compacted log.
Result<std::pair<std::size_t, std::size_t>> compact_log(const Dataset& ds, std::string_view device_id);

// What is known of the own log before an append.
struct LogSnapshot {
  std::uint64_t dev = 0, ino = 0, size = 0;
  std::int64_t mtime_ns = 0;
  std::string tail;  // the last bytes of the file

  friend bool operator==(const LogSnapshot&, const LogSnapshot&) = default;
};

// None when the file is missing.
Result<std::optional<LogSnapshot>> snapshot_log(const std::filesystem::path& root, const std::filesystem::path& path);

// The compaction check after a write appended `appended` entries to the own
// log that looked like `before` (none: the write created it). Compacts when
// the log holds more than 4 x its live entries + 200. Counts of the last
// check are kept per log, so a log that only grew by this process's own
// appends is not parsed again until it could be due; the decision is the
// same as a full count. Failures are silent: the check never changes a write.
void check_compaction(const Dataset& ds, std::string_view device_id, const std::optional<LogSnapshot>& before,
                      std::size_t appended);

}  // namespace cindral
