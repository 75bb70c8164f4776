#pragma once

// Last writer wins per (record, field) by stamp bytes, plus a tombstone per
// record. The result depends only on the set of entries, never on their order.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
// tree is moved from when it is kept. `checked`: its texts (and the line's
// record id and field name) come from a reader that took them as valid
// UTF-8, so writing them out needs no second look.
struct ValueView {
  enum class Kind : std::uint8_t { null, boolean, negative, nonnegative, floating, text, tree };
  Kind kind = Kind::null;
  bool b = false;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double d = 0;
  std::string_view text;
  nlohmann::json* tree = nullptr;
  bool checked = false;
};

// The JSON value a view holds (a copy of a tree; it is not moved from).
nlohmann::json json_of(const ValueView& v);

class Merger;
namespace detail {
struct RawLine;
struct RawArena;
}  // namespace detail
// The tables of a merge: records, fields and texts, flat and sized from the
// logs, so that merging allocates nothing per record or field.
struct MergeState;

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
  struct Writer;
  std::shared_ptr<const MergeState> table_;
};

class Merger {
 public:
  Merger();
  ~Merger();
  Merger(const Merger&) = delete;
  Merger& operator=(const Merger&) = delete;

  void add(LogEntry&& entry);
  // The same from the parts of a line; `stamp` must pass is_valid_stamp and
  // `hash` is the record id's hash_of. Nothing of the parts is kept.
  void add(std::string_view r, std::size_t hash, std::optional<std::string_view> f, std::string_view stamp,
           const ValueView& v);
  static std::size_t hash_of(std::string_view id);

  bool empty() const;
  // The entries of a batch of read lines, in order (their hashes set), as
  // add does them. A big read is bound by memory latency: each record is
  // fetched in three steps a few lines ahead, its slot in the record table,
  // then the record, then its fields.
  void add_lines(const detail::RawLine* lines, std::size_t count, detail::RawArena& arena);

  // Room for about this many records and fields, so the tables don't regrow.
  void reserve(std::size_t records, std::size_t fields = 0);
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
  std::unique_ptr<MergeState> s_;
};

}  // namespace cindral
