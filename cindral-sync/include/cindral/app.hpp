#pragma once

// The two operations the sync commands call: read the merged dataset, and
// write a batch of this device's changes.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cindral/hlc.hpp"
#include "cindral/merge.hpp"
#include "cindral/result.hpp"
#include "cindral/store.hpp"

namespace cindral {

// The clock, the wall clock and the host name a read or write works with:
// the process-wide ones unless a test or a simulation brings its own.
struct StoreEnv {
  ClockCell* clock = &CLOCK;
  std::function<std::int64_t()> now = wall_clock_ms;
  std::function<std::string()> host = {};  // empty: host_name()
  // Whether a write may make the root folder itself. A root the user chose
  // is made when it is chosen: one that went away (a drive unplugged, a
  // cloud folder not there yet) is never made again by a write, which would
  // leave a folder holding nothing but this device's newest lines.
  bool make_root = true;
};

struct ReadResult {
  Records records;
  std::size_t bad = 0;
  std::vector<std::string> files;
  std::vector<std::string> skipped;
  bool own = false;
  std::string dev;
  std::string dir;
  std::string sig;
  // Records.gone(): what the page may remove from the library. It carries
  // no record that is merely missing.
  std::vector<std::string> gone;
};

// {"records","bad","files","skipped","own","dev","dir","sig","gone"} in that order.
nlohmann::ordered_json read_result_json(const ReadResult& result);
// Its compact text (invalid UTF-8 replaced), written without making the
// records JSON values first.
std::string read_result_text(const ReadResult& result);
// The same with the records' text given in place of result.records, and
// `more` (",\"name\":value..." or empty) put right after it.
std::string read_result_text(const ReadResult& result, std::string_view records_json, std::string_view more);

Result<ReadResult> read_dataset(const std::filesystem::path& data_dir, const std::filesystem::path& root,
                                std::string_view ds, const StoreEnv& env = {});

struct Op {
  std::string r;
  std::optional<std::string> f;  // none: the whole record
  nlohmann::json v;
};

// Whether a reader would take the line this op becomes.
bool op_usable(const Op& op);

// The usable ops, each stamped by one tick at `now`.
std::vector<LogEntry> stamp_ops(const std::vector<Op>& ops, std::int64_t now, Hlc& clock);

// How many ops were written.
Result<std::size_t> write_ops(const std::filesystem::path& data_dir, const std::filesystem::path& root,
                              std::string_view ds, const std::vector<Op>& ops, const StoreEnv& env = {});

}  // namespace cindral
