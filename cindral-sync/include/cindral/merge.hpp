#pragma once

// Last writer wins per (record, field) by stamp bytes, plus a tombstone per
// record. The result depends only on the set of entries, never on their order.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "cindral/store.hpp"

namespace cindral {

std::string canonical_json(const nlohmann::json& value);

bool lww_wins(std::string_view stamp_a, const nlohmann::json& value_a, std::string_view stamp_b,
              const nlohmann::json& value_b);

void max_stamp(std::optional<std::string>& current, std::string_view stamp);

class Merger {
 public:
  void add(LogEntry&& entry);
  // The same from the parts of a line; `stamp` must pass is_valid_stamp.
  void add(std::string&& r, std::optional<std::string>&& f, std::string_view stamp, nlohmann::json&& v);

  bool empty() const { return rows_.empty(); }
  // Hints that a record will be merged soon: `far` fetches its slot in the
  // record table, `near` (once the slot has arrived) the record itself. A
  // big read is bound by memory latency, and this hides some of it.
  void prefetch_far(std::string_view id) const;
  void prefetch_near(std::string_view id) const;

  // Room for about this many records, so the table doesn't regrow.
  void reserve(std::size_t records);
  // The greatest stamp whose fields name a real instant: the one the clock
  // may observe.
  std::optional<std::string> greatest_in_range() const;

  // record id -> fields of that record, shown records only, keys in byte
  // order at both levels. Leaves the merger empty.
  nlohmann::json take_records();

 private:
  // A stamp held in 16 bytes: its date and time digits, its counter, and
  // its device id as an index into the merger's pool. Ordered like the text.
  struct Stamp {
    std::uint64_t time = 0;
    std::uint32_t counter = 0;
    std::uint32_t dev = 0;
  };
  struct FieldState {
    std::string name;
    Stamp t;
    nlohmann::json v;
  };
  struct RowState {
    static constexpr std::size_t kInline = 6;
    std::string id;
    std::size_t hash = 0;
    std::optional<Stamp> fmax;
    std::optional<Stamp> del;
    // The first fields live in the row itself: a record's handful of fields
    // is then one visit to memory.
    std::size_t count = 0;
    std::array<FieldState, kInline> head;
    std::vector<FieldState> tail;
    // Name -> position, made once a record has many fields.
    std::unique_ptr<std::unordered_map<std::string, std::size_t>> index;

    FieldState& at(std::size_t i) { return i < kInline ? head[i] : tail[i - kInline]; }
  };

  Stamp pack(std::string_view stamp);
  std::string unpack(const Stamp& s) const;
  int compare(const Stamp& a, const Stamp& b) const;
  bool greater(const Stamp& a, const Stamp& b) const { return compare(a, b) > 0; }
  FieldState* find_field(RowState& row, const std::string& name);

  RowState& row_for(std::string&& id);
  void grow_slots(std::size_t capacity);

  // Rows in order of first sight, found through an open-addressing table of
  // (hash tag, row number + 1): one probe and one row visit per lookup.
  std::vector<RowState> rows_;
  std::vector<std::uint64_t> slots_;
  std::vector<std::string> devices_;
  std::unordered_map<std::string, std::uint32_t> device_index_;
  std::uint32_t last_dev_ = 0;
  std::optional<Stamp> greatest_in_range_;
};

}  // namespace cindral
