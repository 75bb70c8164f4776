#pragma once

// Last writer wins per (record, field) by stamp bytes, plus a tombstone per
// record. The result depends only on the set of entries, never on their order.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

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

  bool empty() const { return rows_.empty(); }
  // The greatest stamp of all merged entries.
  const std::optional<std::string>& greatest() const { return greatest_; }
  // The greatest stamp whose fields name a real instant: the one the clock
  // may observe.
  const std::optional<std::string>& greatest_in_range() const { return greatest_in_range_; }

  // record id -> fields of that record, shown records only, keys in byte
  // order at both levels. Leaves the merger empty.
  nlohmann::json take_records();

 private:
  struct FieldState {
    std::string t;
    nlohmann::json v;
  };
  struct RowState {
    std::optional<std::string> fmax;
    std::optional<std::string> del;
    std::map<std::string, FieldState, std::less<>> fields;
  };
  std::unordered_map<std::string, RowState> rows_;
  std::optional<std::string> greatest_;
  std::optional<std::string> greatest_in_range_;
};

}  // namespace cindral
