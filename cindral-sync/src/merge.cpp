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
    return it == row.index->end() ? nullptr : &row.at(it->second);
  }
  for (std::size_t i = 0; i < row.count; ++i) {
    if (row.at(i).name == name) return &row.at(i);
  }
  if (row.count >= kScan) {
    row.index = std::make_unique<std::unordered_map<std::string, std::size_t>>();
    row.index->reserve(row.count * 2);
    for (std::size_t i = 0; i < row.count; ++i) row.index->emplace(row.at(i).name, i);
  }
  return nullptr;
}

void Merger::prefetch_far(std::string_view id) const {
  if (slots_.empty()) return;
  const std::size_t hash = std::hash<std::string_view>{}(id);
  __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
}

void Merger::prefetch_near(std::string_view id) const {
  if (slots_.empty()) return;
  const std::size_t hash = std::hash<std::string_view>{}(id);
  const std::uint64_t slot = slots_[hash & (slots_.size() - 1)];
  const std::size_t n = slot & 0xFFFFFFFFULL;
  if (n == 0 || n > rows_.size()) return;
  const char* row = reinterpret_cast<const char*>(&rows_[n - 1]);
  for (std::size_t line = 0; line < sizeof(RowState); line += 64) __builtin_prefetch(row + line);
}

void Merger::reserve(std::size_t records) {
  rows_.reserve(records);
  std::size_t capacity = 16;
  while (capacity < records * 2) capacity *= 2;
  if (capacity > slots_.size()) grow_slots(capacity);
}

void Merger::grow_slots(std::size_t capacity) {
  slots_.assign(capacity, 0);
  const std::size_t mask = capacity - 1;
  for (std::size_t n = 0; n < rows_.size(); ++n) {
    std::size_t i = rows_[n].hash & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = ((static_cast<std::uint64_t>(rows_[n].hash) >> 32) << 32) | (n + 1);
  }
}

Merger::RowState& Merger::row_for(std::string&& id) {
  if ((rows_.size() + 1) * 2 > slots_.size()) grow_slots(std::max<std::size_t>(16, slots_.size() * 2));
  const std::size_t hash = std::hash<std::string_view>{}(id);
  const std::uint64_t tag = (static_cast<std::uint64_t>(hash) >> 32) << 32;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const std::uint64_t slot = slots_[i];
    if (slot == 0) {
      slots_[i] = tag | (rows_.size() + 1);
      RowState& row = rows_.emplace_back();
      row.id = std::move(id);
      row.hash = hash;
      return row;
    }
    if ((slot & 0xFFFFFFFF00000000ULL) == tag) {
      RowState& row = rows_[(slot & 0xFFFFFFFFULL) - 1];
      if (row.id == id) return row;
    }
  }
}

void Merger::add(LogEntry&& e) { add(std::move(e.r), std::move(e.f), e.t, std::move(e.v)); }

void Merger::add(std::string&& r, std::optional<std::string>&& f, std::string_view stamp, json&& v) {
  const Stamp t = pack(stamp);
  if ((!greatest_in_range_ || greater(t, *greatest_in_range_)) && stamp_in_range(stamp)) greatest_in_range_ = t;

  RowState& row = row_for(std::move(r));
  if (!f) {
    if (!row.del || greater(t, *row.del)) row.del = t;
    return;
  }
  if (!row.fmax || greater(t, *row.fmax)) row.fmax = t;
  FieldState* field = find_field(row, *f);
  if (field == nullptr) {
    if (row.index) row.index->emplace(*f, row.count);
    FieldState fresh{std::move(*f), t, std::move(v)};
    if (row.count < RowState::kInline) {
      row.head[row.count] = std::move(fresh);
    } else {
      row.tail.push_back(std::move(fresh));
    }
    ++row.count;
    return;
  }
  const int order = compare(t, field->t);
  if (order > 0 || (order == 0 && canonical_json(v) > canonical_json(field->v))) {
    field->t = t;
    field->v = std::move(v);
  }
}

json Merger::take_records() {
  std::vector<RowState*> order;
  order.reserve(rows_.size());
  for (auto& row : rows_) order.push_back(&row);
  std::sort(order.begin(), order.end(), [](const RowState* a, const RowState* b) { return a->id < b->id; });

  json records = json::object();
  auto& out = records.get_ref<json::object_t&>();
  for (RowState* entry : order) {
    RowState& row = *entry;
    // A field op must be strictly newer than the tombstone to revive it.
    if (!row.fmax || (row.del && !greater(*row.fmax, *row.del))) continue;
    row.index.reset();
    std::vector<FieldState*> names;
    names.reserve(row.count);
    for (std::size_t i = 0; i < row.count; ++i) names.push_back(&row.at(i));
    std::sort(names.begin(), names.end(), [](const FieldState* a, const FieldState* b) { return a->name < b->name; });
    json fields = json::object();
    auto& fout = fields.get_ref<json::object_t&>();
    for (FieldState* field : names) {
      if (!field->v.is_null()) fout.emplace_hint(fout.end(), std::move(field->name), std::move(field->v));
    }
    out.emplace_hint(out.end(), std::move(row.id), std::move(fields));
  }
  rows_.clear();
  slots_.clear();
  devices_.clear();
  device_index_.clear();
  last_dev_ = 0;
  greatest_in_range_.reset();
  return records;
}

}  // namespace cindral
