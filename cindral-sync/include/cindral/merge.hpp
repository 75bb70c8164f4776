#pragma once

// Last writer wins per (record, field) by stamp bytes, plus a tombstone per
// record. The result depends only on the set of entries, never on their order.

#include <array>
#include <cstdint>
#include <functional>
#include <iosfwd>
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

// A value as a line holds it, before it is made a JSON value: the merge
// keeps texts and numbers in place and makes JSON only of what wins. A
// tree is moved from when it is kept.
struct ValueView {
  enum class Kind : std::uint8_t { null, boolean, negative, nonnegative, floating, text, tree };
  Kind kind = Kind::null;
  bool b = false;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double d = 0;
  std::string_view text;
  nlohmann::json* tree = nullptr;
};

class Merger;

// The merged records, shown ones only: each field's winning value as the
// merge kept it. JSON values or text are made only when asked for, so a
// reader that sends the records on writes their text straight from here.
// Copies share the (unchanging) state.
class Records {
 public:
  Records();
  std::size_t size() const;
  bool empty() const { return size() == 0; }
  // Compact JSON text of the object (record id -> fields, keys in byte
  // order at both levels): the bytes that dumping to_json() writes.
  std::string dump() const;
  void dump_to(std::string& out) const;
  // Each record in the dump's order: its id, the id as the dump writes it,
  // and its fields' text as the dump writes them. The texts are valid until
  // the visit returns.
  using RowVisit = std::function<void(std::string_view id, std::string_view id_json, std::string_view fields_json)>;
  void each_row(const RowVisit& visit) const;
  nlohmann::json to_json() const;
  // The ids of the records a tombstone hides, in byte order: what a reader
  // may take as deleted. A record missing for any other reason (its lines
  // are not there) is no deletion.
  std::vector<std::string> gone() const;

  friend bool operator==(const Records& a, const Records& b) { return a.dump() == b.dump(); }
  friend std::ostream& operator<<(std::ostream& out, const Records& records);

 private:
  friend class Merger;
  struct Table;
  struct Writer;
  std::shared_ptr<const Table> table_;
};

class Merger {
 public:
  void add(LogEntry&& entry);
  // The same from the parts of a line; `stamp` must pass is_valid_stamp.
  void add(std::string&& r, std::optional<std::string>&& f, std::string_view stamp, nlohmann::json&& v);
  void add(std::string&& r, std::optional<std::string>&& f, std::string_view stamp, const ValueView& v);
  // The same with the record id's hash_of, worked out once per line.
  void add(std::string&& r, std::size_t hash, std::optional<std::string>&& f, std::string_view stamp,
           const ValueView& v);
  static std::size_t hash_of(std::string_view id) { return std::hash<std::string_view>{}(id); }

  bool empty() const { return rows_.empty(); }
  // Hints that a record will be merged soon, in three steps a few lines
  // apart: `far` fetches its slot in the record table, `near` (once the slot
  // has arrived) the record, `fields` (once the record has arrived) its
  // fields. A big read is bound by memory latency, and this hides some of it.
  // Each takes the record id's hash_of.
  void prefetch_far(std::size_t hash) const;
  void prefetch_near(std::size_t hash) const;
  void prefetch_fields(std::size_t hash) const;

  // Room for about this many records, so the table doesn't regrow.
  void reserve(std::size_t records);
  // The greatest stamp whose fields name a real instant no later than the
  // ceiling: the one the clock may observe. Later stamps merge all the same.
  std::optional<std::string> greatest_in_range() const;
  // Stamps after this instant (ms since the epoch) are not offered to the
  // clock; none until it is set.
  void set_clock_ceiling(std::int64_t ms);

  // The records; leaves the merger empty.
  Records take();
  // The same as JSON: record id -> fields of that record, keys in byte
  // order at both levels.
  nlohmann::json take_records() { return take().to_json(); }

 private:
  friend class Records;

  // A stamp held in 16 bytes: its date and time digits, its counter, and
  // its device id as an index into the merger's pool. Ordered like the text.
  struct Stamp {
    std::uint64_t time = 0;
    std::uint32_t counter = 0;
    std::uint32_t dev = 0;
  };
  // Texts of winning values, in blocks that never move: one allocation for
  // many texts, and a record's fields stay small.
  struct TextStore {
    std::vector<std::unique_ptr<char[]>> blocks;
    char* at = nullptr;
    std::size_t left = 0;
    char* place(std::size_t size);
  };
  // A field's winning value held as the line had it: a text keeps its
  // place from one winner to the next while it fits, so most wins allocate
  // nothing.
  struct FieldState {
    Stamp t;
    char* text = nullptr;  // in the merger's TextStore
    std::size_t text_size = 0, text_room = 0;
    union {
      bool b;
      std::int64_t i;
      std::uint64_t u;
      double d;
    } n{};
    std::unique_ptr<nlohmann::json> tree;
    std::uint32_t name = 0;  // index into names_
    ValueView::Kind kind = ValueView::Kind::null;

    void set(const ValueView& v, TextStore& texts);
    std::string_view text_view() const { return {text, text_size}; }
    nlohmann::json copy() const;
  };
  struct RowState {
    std::string id;
    std::size_t hash = 0;
    Stamp fmax, del;
    bool has_fmax = false, has_del = false;
    // On the heap of their own, so that a record's fields go as soon as the
    // record is written out.
    std::vector<FieldState> fields;
    // Name -> position, made once a record has many fields.
    std::unique_ptr<std::unordered_map<std::uint32_t, std::uint32_t>> index;
  };
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };

  Stamp pack(std::string_view stamp);
  std::string unpack(const Stamp& s) const;
  int compare(const Stamp& a, const Stamp& b) const;
  bool greater(const Stamp& a, const Stamp& b) const { return compare(a, b) > 0; }
  std::uint32_t name_of(std::string&& name);
  FieldState* find_field(RowState& row, std::uint32_t name);
  const RowState* peek(std::size_t hash) const;

  RowState& row_for(std::string&& id, std::size_t hash);
  void grow_slots(std::size_t capacity);

  // Rows in order of first sight, found through an open-addressing table of
  // (hash tag, row number + 1): one probe and one row visit per lookup.
  std::vector<RowState> rows_;
  std::vector<std::uint64_t> slots_;
  std::vector<std::string> devices_;
  std::unordered_map<std::string, std::uint32_t> device_index_;
  std::uint32_t last_dev_ = 0;
  // Field names, each held once: records share a handful of them.
  std::vector<std::string> names_;
  std::unordered_map<std::string, std::uint32_t, NameHash, std::equal_to<>> name_index_;
  std::optional<Stamp> greatest_in_range_;
  std::uint64_t ceiling_time_ = UINT64_MAX;  // the time digits of a packed stamp
  TextStore texts_;
};

}  // namespace cindral
