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

// ---------------------------------------------------------------- stamps

namespace {

constexpr std::size_t kTimeDigits[] = {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18, 20, 21, 22};

}  // namespace

Merger::Stamp Merger::pack(std::string_view s) {
  Stamp out;
  // Seventeen fixed-width digits compare as numbers just as they do as text.
  for (std::size_t i : kTimeDigits) out.time = out.time * 10 + static_cast<std::uint64_t>(s[i] - '0');
  for (std::size_t i = 25; i < 29; ++i) out.counter = out.counter * 10 + static_cast<std::uint32_t>(s[i] - '0');
  const std::string_view dev = s.substr(30);
  if (last_dev_ < devices_.size() && devices_[last_dev_] == dev) {
    out.dev = last_dev_;
    return out;
  }
  const auto [it, fresh] = device_index_.try_emplace(std::string(dev), static_cast<std::uint32_t>(devices_.size()));
  if (fresh) devices_.emplace_back(dev);
  out.dev = last_dev_ = it->second;
  return out;
}

std::string Merger::unpack(const Stamp& s) const {
  char digits[18];
  std::uint64_t t = s.time;
  for (int i = 16; i >= 0; --i, t /= 10) digits[i] = static_cast<char>('0' + t % 10);
  std::string out;
  out.reserve(31 + devices_[s.dev].size());
  out.append(digits, 4) += '-';
  out.append(digits + 4, 2) += '-';
  out.append(digits + 6, 2) += 'T';
  out.append(digits + 8, 2) += ':';
  out.append(digits + 10, 2) += ':';
  out.append(digits + 12, 2) += '.';
  out.append(digits + 14, 3) += "Z/";
  char counter[4];
  std::uint32_t c = s.counter;
  for (int i = 3; i >= 0; --i, c /= 10) counter[i] = static_cast<char>('0' + c % 10);
  out.append(counter, 4) += '/';
  out += devices_[s.dev];
  return out;
}

int Merger::compare(const Stamp& a, const Stamp& b) const {
  if (a.time != b.time) return a.time < b.time ? -1 : 1;
  if (a.counter != b.counter) return a.counter < b.counter ? -1 : 1;
  if (a.dev == b.dev) return 0;
  return devices_[a.dev].compare(devices_[b.dev]) < 0 ? -1 : 1;
}

std::optional<std::string> Merger::greatest() const {
  if (!greatest_) return std::nullopt;
  return unpack(*greatest_);
}

std::optional<std::string> Merger::greatest_in_range() const {
  if (!greatest_in_range_) return std::nullopt;
  return unpack(*greatest_in_range_);
}

// ---------------------------------------------------------------- merging

Merger::FieldState* Merger::find_field(RowState& row, const std::string& name) {
  // Records hold a handful of fields; a doctored one with thousands gets an
  // index so that merging stays linear.
  constexpr std::size_t kScan = 16;
  if (row.index) {
    const auto it = row.index->find(name);
    return it == row.index->end() ? nullptr : &row.fields[it->second];
  }
  for (auto& field : row.fields) {
    if (field.name == name) return &field;
  }
  if (row.fields.size() >= kScan) {
    row.index = std::make_unique<std::unordered_map<std::string, std::size_t>>();
    row.index->reserve(row.fields.size() * 2);
    for (std::size_t i = 0; i < row.fields.size(); ++i) row.index->emplace(row.fields[i].name, i);
  }
  return nullptr;
}

void Merger::add(LogEntry&& e) { add(std::move(e.r), std::move(e.f), e.t, std::move(e.v)); }

void Merger::add(std::string&& r, std::optional<std::string>&& f, std::string_view stamp, json&& v) {
  const Stamp t = pack(stamp);
  if (!greatest_ || greater(t, *greatest_)) greatest_ = t;
  if ((!greatest_in_range_ || greater(t, *greatest_in_range_)) && stamp_in_range(stamp)) greatest_in_range_ = t;

  RowState& row = rows_[std::move(r)];
  if (row.fields.capacity() == 0) row.fields.reserve(4);
  if (!f) {
    if (!row.del || greater(t, *row.del)) row.del = t;
    return;
  }
  if (!row.fmax || greater(t, *row.fmax)) row.fmax = t;
  FieldState* field = find_field(row, *f);
  if (field == nullptr) {
    if (row.index) row.index->emplace(*f, row.fields.size());
    row.fields.push_back(FieldState{std::move(*f), t, std::move(v)});
    return;
  }
  const int order = compare(t, field->t);
  if (order > 0 || (order == 0 && canonical_json(v) > canonical_json(field->v))) {
    field->t = t;
    field->v = std::move(v);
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
    if (!row.fmax || (row.del && !greater(*row.fmax, *row.del))) continue;
    row.index.reset();
    std::sort(row.fields.begin(), row.fields.end(),
              [](const FieldState& a, const FieldState& b) { return a.name < b.name; });
    json fields = json::object();
    auto& fout = fields.get_ref<json::object_t&>();
    for (auto& field : row.fields) {
      if (!field.v.is_null()) fout.emplace_hint(fout.end(), std::move(field.name), std::move(field.v));
    }
    out.emplace_hint(out.end(), entry->first, std::move(fields));
  }
  rows_.clear();
  devices_.clear();
  device_index_.clear();
  last_dev_ = 0;
  greatest_.reset();
  greatest_in_range_.reset();
  return records;
}

}  // namespace cindral
