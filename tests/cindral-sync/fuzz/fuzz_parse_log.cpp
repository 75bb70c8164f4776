// parse_log on any bytes: never fails, and what it accepts survives being
// written back and compacted.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cindral/compact.hpp"
#include "cindral/merge.hpp"
#include "cindral/store.hpp"

namespace {

// Aborts rather than returns, so that the fuzzer takes a broken rule for a crash and keeps the
// input; unlike assert it also works with NDEBUG set.
void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace cindral;
  const std::string text(reinterpret_cast<const char*>(data), size);
  ParsedLog parsed = parse_log(text);

  // An upper bound: one piece more than there are newlines, so "a\nb" has two and "a\nb\n" three,
  // the last one empty.
  std::size_t pieces = 1;
  for (char c : text) pieces += c == '\n';
  check(parsed.entries.size() + parsed.bad <= pieces, "more entries and bad lines than lines");
  if (parsed.newer) check(parsed.entries.empty() && parsed.bad == 0 && parsed.header, "newer log shape");

  Merger all;
  for (std::size_t i = 0; i < parsed.entries.size(); ++i) {
    const LogEntry& e = parsed.entries[i];
    // The position in the vector and seq must agree, with no gap left by a bad line.
    check(e.seq == i, "seq numbers entries in order");
    check(!e.r.empty() && is_valid_stamp(e.t), "entry fields");
    check(!e.f || !e.f->empty(), "field name");
    check(e.f || e.v.is_null(), "whole-record op carries null");
    const std::string line = record_line(e);
    const ParsedLog back = parse_log(line);
    check(back.entries.size() == 1 && back.bad == 0, "a written line reads back");
    const LogEntry& b = back.entries[0];
    check(b.r == e.r && b.f == e.f && b.t == e.t && canonical_json(b.v) == canonical_json(e.v), "same entry");
    check(record_line(b) == line, "writing is stable");
    // Adds a copy, because parsed.entries is partitioned and merged once more below.
    all.add(LogEntry(e));
  }

  // The live entries alone merge to the same records as all of them.
  Partition parts = partition_live(parsed.entries);
  check(parts.live.size() + parts.dead.size() == parsed.entries.size(), "partition keeps every entry");
  check(parts.live.size() == count_live(parsed.entries), "live count");
  Merger live;
  for (auto& e : parts.live) live.add(std::move(e));
  // A third merger, fed the same entries as the first, because the results leave by two ways: take
  // gives Records with a writer of its own, take_records is compared between all and live.
  Merger again;
  for (const auto& e : parsed.entries) again.add(LogEntry(e));
  const Records records = again.take();
  check(records.dump() == canonical_json(records.to_json()), "records written as the JSON library does");
  check(all.take_records() == live.take_records(), "dead entries decide nothing");
  return 0;
}
