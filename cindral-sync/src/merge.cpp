#include "cindral/merge.hpp"

#include <algorithm>
#include <vector>

#include "cindral/hlc.hpp"

namespace cindral {

using nlohmann::json;

std::string canonical_json(const json& value) {
  // Objects of this JSON type keep their keys in byte order already, so the
  // compact dump is the canonical text.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool lww_wins(std::string_view sa, const json& va, std::string_view sb, const json& vb) {
  if (sa != sb) return sa > sb;
  return canonical_json(va) > canonical_json(vb);
}

void max_stamp(std::optional<std::string>& current, std::string_view stamp) {
  if (!current) {
    current.emplace(stamp);
  } else if (stamp > *current) {
    current->assign(stamp);
  }
}

void Merger::add(LogEntry&& e) {
  if (!greatest_ || e.t > *greatest_) greatest_ = e.t;
  if ((!greatest_in_range_ || e.t > *greatest_in_range_) && stamp_in_range(e.t)) greatest_in_range_ = e.t;

  RowState& row = rows_[std::move(e.r)];
  if (!e.f) {
    max_stamp(row.del, e.t);
    return;
  }
  max_stamp(row.fmax, e.t);
  const auto it = row.fields.find(*e.f);
  if (it == row.fields.end()) {
    row.fields.emplace(std::move(*e.f), FieldState{std::move(e.t), std::move(e.v)});
  } else if (lww_wins(e.t, e.v, it->second.t, it->second.v)) {
    it->second.t = std::move(e.t);
    it->second.v = std::move(e.v);
  }
}

json Merger::take_records() {
  std::vector<std::pair<const std::string, RowState>*> order;
  order.reserve(rows_.size());
  for (auto& row : rows_) order.push_back(&row);
  std::sort(order.begin(), order.end(), [](const auto* a, const auto* b) { return a->first < b->first; });

  json records = json::object();
  auto& out = records.get_ref<json::object_t&>();
  for (auto* entry : order) {
    RowState& row = entry->second;
    // A field op must be strictly newer than the tombstone to revive it.
    if (!row.fmax || (row.del && !(*row.fmax > *row.del))) continue;
    json fields = json::object();
    auto& fout = fields.get_ref<json::object_t&>();
    for (auto& [name, state] : row.fields) {
      if (!state.v.is_null()) fout.emplace_hint(fout.end(), name, std::move(state.v));
    }
    out.emplace_hint(out.end(), entry->first, std::move(fields));
  }
  rows_.clear();
  greatest_.reset();
  greatest_in_range_.reset();
  return records;
}

}  // namespace cindral
