#include "cindral/merge.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <ostream>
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

void Merger::set_clock_ceiling(std::int64_t ms) {
  const std::string ceiling = format_stamp(Hlc{"a", ms, 0});
  // A ceiling past year 9999 is no stamp: no stamp is after it.
  if (!is_valid_stamp(ceiling)) return;
  ceiling_time_ = 0;
  for (std::size_t i : kTimeDigits) ceiling_time_ = ceiling_time_ * 10 + static_cast<std::uint64_t>(ceiling[i] - '0');
}

std::optional<std::string> Merger::greatest_in_range() const {
  if (!greatest_in_range_) return std::nullopt;
  return unpack(*greatest_in_range_);
}

// ---------------------------------------------------------------- merging

std::uint32_t Merger::name_of(std::string&& name) {
  // A dataset has a handful of field names: looking through them is quicker
  // than hashing.
  constexpr std::size_t kFew = 16;
  if (names_.size() <= kFew) {
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (names_[i] == name) return static_cast<std::uint32_t>(i);
    }
  }
  const auto it = name_index_.find(std::string_view(name));
  if (it != name_index_.end()) return it->second;
  const auto id = static_cast<std::uint32_t>(names_.size());
  names_.push_back(name);
  name_index_.emplace(std::move(name), id);
  return id;
}

Merger::FieldState* Merger::find_field(RowState& row, std::uint32_t name) {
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
    row.index = std::make_unique<std::unordered_map<std::uint32_t, std::uint32_t>>();
    row.index->reserve(row.fields.size() * 2);
    for (std::size_t i = 0; i < row.fields.size(); ++i) row.index->emplace(row.fields[i].name, static_cast<std::uint32_t>(i));
  }
  return nullptr;
}

const Merger::RowState* Merger::peek(std::size_t hash) const {
  if (slots_.empty()) return nullptr;
  const std::uint64_t slot = slots_[hash & (slots_.size() - 1)];
  const std::size_t n = slot & 0xFFFFFFFFULL;
  if (n == 0 || n > rows_.size()) return nullptr;
  return &rows_[n - 1];
}

void Merger::prefetch_far(std::size_t hash) const {
  if (!slots_.empty()) __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
}

void Merger::prefetch_near(std::size_t hash) const {
  if (const RowState* row = peek(hash)) {
    const char* at = reinterpret_cast<const char*>(row);
    for (std::size_t line = 0; line < sizeof(RowState); line += 64) __builtin_prefetch(at + line);
  }
}

void Merger::prefetch_fields(std::size_t hash) const {
  const RowState* row = peek(hash);
  if (row == nullptr || row->fields.empty()) return;
  const char* at = reinterpret_cast<const char*>(row->fields.data());
  const std::size_t bytes = std::min<std::size_t>(row->fields.size() * sizeof(FieldState), 256);
  for (std::size_t line = 0; line < bytes; line += 64) __builtin_prefetch(at + line);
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

Merger::RowState& Merger::row_for(std::string&& id, std::size_t hash) {
  if ((rows_.size() + 1) * 2 > slots_.size()) grow_slots(std::max<std::size_t>(16, slots_.size() * 2));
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

namespace {

ValueView view_of(json& v) {
  ValueView out;
  switch (v.type()) {
    case json::value_t::boolean:
      out.kind = ValueView::Kind::boolean;
      out.b = v.get<bool>();
      break;
    case json::value_t::number_integer:
      out.kind = ValueView::Kind::negative;
      out.i = v.get<std::int64_t>();
      break;
    case json::value_t::number_unsigned:
      out.kind = ValueView::Kind::nonnegative;
      out.u = v.get<std::uint64_t>();
      break;
    case json::value_t::number_float:
      out.kind = ValueView::Kind::floating;
      out.d = v.get<double>();
      break;
    case json::value_t::string:
      out.kind = ValueView::Kind::text;
      out.text = v.get_ref<const std::string&>();
      break;
    case json::value_t::null: break;
    default:
      out.kind = ValueView::Kind::tree;
      out.tree = &v;
      break;
  }
  return out;
}

json make_view(const ValueView& v) {
  switch (v.kind) {
    case ValueView::Kind::null: break;
    case ValueView::Kind::boolean: return json(v.b);
    case ValueView::Kind::negative: return json(v.i);
    case ValueView::Kind::nonnegative: return json(v.u);
    case ValueView::Kind::floating: return json(v.d);
    case ValueView::Kind::text: return json(std::string(v.text));
    case ValueView::Kind::tree: return *v.tree;
  }
  return json(nullptr);
}

}  // namespace

char* Merger::TextStore::place(std::size_t size) {
  constexpr std::size_t kBlock = 256 * 1024;
  // A long text gets a block of its own, so little of a block goes unused.
  if (size > kBlock / 4) return blocks.emplace_back(std::make_unique_for_overwrite<char[]>(size)).get();
  if (size > left) {
    at = blocks.emplace_back(std::make_unique_for_overwrite<char[]>(kBlock)).get();
    left = kBlock;
  }
  char* out = at;
  at += size;
  left -= size;
  return out;
}

void Merger::FieldState::set(const ValueView& v, TextStore& texts) {
  kind = v.kind;
  if (v.kind != ValueView::Kind::tree) tree.reset();
  switch (v.kind) {
    case ValueView::Kind::boolean: n.b = v.b; break;
    case ValueView::Kind::negative: n.i = v.i; break;
    case ValueView::Kind::nonnegative: n.u = v.u; break;
    case ValueView::Kind::floating: n.d = v.d; break;
    case ValueView::Kind::text:
      if (v.text.size() > text_room) {
        text = texts.place(v.text.size());
        text_room = v.text.size();
      }
      if (!v.text.empty()) std::memcpy(text, v.text.data(), v.text.size());
      text_size = v.text.size();
      break;
    case ValueView::Kind::tree:
      if (tree) {
        *tree = std::move(*v.tree);
      } else {
        tree = std::make_unique<json>(std::move(*v.tree));
      }
      break;
    case ValueView::Kind::null: break;
  }
}

json Merger::FieldState::copy() const {
  switch (kind) {
    case ValueView::Kind::null: break;
    case ValueView::Kind::boolean: return json(n.b);
    case ValueView::Kind::negative: return json(n.i);
    case ValueView::Kind::nonnegative: return json(n.u);
    case ValueView::Kind::floating: return json(n.d);
    case ValueView::Kind::text: return json(std::string(text_view()));
    case ValueView::Kind::tree: return *tree;
  }
  return json(nullptr);
}

void Merger::add(std::string&& r, std::optional<std::string>&& f, std::string_view stamp, json&& v) {
  add(std::move(r), std::move(f), stamp, view_of(v));
}

void Merger::add(std::string&& r, std::optional<std::string>&& f, std::string_view stamp, const ValueView& v) {
  const std::size_t hash = hash_of(r);
  add(std::move(r), hash, std::move(f), stamp, v);
}

void Merger::add(std::string&& r, std::size_t hash, std::optional<std::string>&& f, std::string_view stamp,
                 const ValueView& v) {
  const Stamp t = pack(stamp);
  if ((!greatest_in_range_ || greater(t, *greatest_in_range_)) && t.time <= ceiling_time_ && stamp_in_range(stamp))
    greatest_in_range_ = t;

  RowState& row = row_for(std::move(r), hash);
  if (!f) {
    if (!row.has_del || greater(t, row.del)) row.del = t;
    row.has_del = true;
    return;
  }
  if (!row.has_fmax || greater(t, row.fmax)) row.fmax = t;
  row.has_fmax = true;
  const std::uint32_t name = name_of(std::move(*f));
  FieldState* field = find_field(row, name);
  if (field == nullptr) {
    if (row.index) row.index->emplace(name, static_cast<std::uint32_t>(row.fields.size()));
    // Grown in small steps: most records keep a handful of fields.
    const std::size_t cap = row.fields.capacity();
    if (row.fields.size() == cap) row.fields.reserve(cap == 0 ? 4 : cap < 8 ? cap + 2 : cap + cap / 2);
    FieldState& fresh = row.fields.emplace_back();
    fresh.t = t;
    fresh.name = name;
    fresh.set(v, texts_);
    return;
  }
  const int order = compare(t, field->t);
  // Equal stamps (copied or doctored lines): the greater canonical text wins.
  if (order > 0 || (order == 0 && canonical_json(make_view(v)) > canonical_json(field->copy()))) {
    field->t = t;
    field->set(v, texts_);
  }
}

// ---------------------------------------------------------------- records

struct Records::Table {
  std::vector<Merger::RowState> rows;
  std::vector<std::uint32_t> shown;  // rows, in byte order of their ids
  std::vector<std::uint32_t> gone;   // rows a tombstone hides, the same order
  std::vector<std::string> names;
  std::vector<std::string> keys;     // each name as JSON text and a colon
  std::vector<std::uint32_t> rank;   // of each name in byte order
  Merger::TextStore texts;
  std::size_t text_bytes = 0;        // about the size of the dump
};

namespace {

// What JSON needs escaped of valid UTF-8 written raw, as the compact dump
// writes it.
void append_quoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::size_t mark = out.size();
  out += '"';
  std::size_t run = 0;
  unsigned char high = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    high |= c;
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
  // Lines read from logs are valid UTF-8; a value handed in by a caller may
  // not be, and then the JSON library's replacements count.
  if ((high & 0x80) != 0 && !is_valid_utf8(s)) {
    out.resize(mark);
    out += json_quote(s);
  }
}

template <class Int>
void append_integer(std::string& out, Int n) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

// A record's fields in byte order of their names, nulls left out.
template <class Field, class Visit>
void each_field(const std::vector<Field>& fields, const std::vector<std::uint32_t>& rank,
                std::vector<const Field*>& scratch, Visit&& visit) {
  scratch.clear();
  for (const auto& field : fields) {
    if (field.kind != ValueView::Kind::null) scratch.push_back(&field);
  }
  std::sort(scratch.begin(), scratch.end(), [&](const Field* a, const Field* b) { return rank[a->name] < rank[b->name]; });
  for (const Field* field : scratch) visit(*field);
}

}  // namespace

Records::Records() : table_(std::make_shared<const Table>()) {}

std::size_t Records::size() const { return table_->shown.size(); }

// One record's fields as the compact dump writes them: "{...}".
struct Records::Writer {
  const Table& t;
  std::vector<const Merger::FieldState*> fields;

  void row(std::string& out, const Merger::RowState& row) {
    out += '{';
    bool first = true;
    each_field(row.fields, t.rank, fields, [&](const Merger::FieldState& field) {
      if (!first) out += ',';
      first = false;
      out += t.keys[field.name];
      switch (field.kind) {
        case ValueView::Kind::boolean: out += field.n.b ? "true" : "false"; break;
        case ValueView::Kind::negative: append_integer(out, field.n.i); break;
        case ValueView::Kind::nonnegative: append_integer(out, field.n.u); break;
        case ValueView::Kind::text: append_quoted(out, field.text_view()); break;
        // Rare: the JSON library's own number and tree texts.
        case ValueView::Kind::floating: out += canonical_json(json(field.n.d)); break;
        case ValueView::Kind::tree: out += canonical_json(*field.tree); break;
        case ValueView::Kind::null: break;
      }
    });
    out += '}';
  }
};

void Records::dump_to(std::string& out) const {
  const Table& t = *table_;
  out.reserve(out.size() + t.text_bytes);
  out += '{';
  Writer w{t, {}};
  bool first_row = true;
  for (const std::uint32_t n : t.shown) {
    const auto& row = t.rows[n];
    if (!first_row) out += ',';
    first_row = false;
    append_quoted(out, row.id);
    out += ':';
    w.row(out, row);
  }
  out += '}';
}

void Records::each_row(const RowVisit& visit) const {
  const Table& t = *table_;
  Writer w{t, {}};
  std::string id_text, row_text;
  for (const std::uint32_t n : t.shown) {
    const auto& row = t.rows[n];
    id_text.clear();
    append_quoted(id_text, row.id);
    row_text.clear();
    w.row(row_text, row);
    visit(row.id, id_text, row_text);
  }
}

std::string Records::dump() const {
  std::string out;
  dump_to(out);
  return out;
}

json Records::to_json() const {
  const Table& t = *table_;
  json records = json::object();
  auto& out = records.get_ref<json::object_t&>();
  std::vector<const Merger::FieldState*> fields;
  for (const std::uint32_t n : t.shown) {
    const auto& row = t.rows[n];
    json object = json::object();
    auto& members = object.get_ref<json::object_t&>();
    each_field(row.fields, t.rank, fields, [&](const Merger::FieldState& field) {
      members.emplace_hint(members.end(), t.names[field.name], field.copy());
    });
    out.emplace_hint(out.end(), row.id, std::move(object));
  }
  return records;
}

std::vector<std::string> Records::gone() const {
  std::vector<std::string> out;
  out.reserve(table_->gone.size());
  for (const std::uint32_t n : table_->gone) out.push_back(table_->rows[n].id);
  return out;
}

std::ostream& operator<<(std::ostream& out, const Records& records) { return out << records.dump(); }

Records Merger::take() {
  std::vector<std::uint64_t>().swap(slots_);
  auto table = std::make_shared<Records::Table>();
  // A field op must be strictly newer than the tombstone to revive it.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> order;
  order.reserve(rows_.size());
  std::size_t bytes = 2;
  for (std::size_t n = 0; n < rows_.size(); ++n) {
    const RowState& row = rows_[n];
    if (!row.has_fmax || (row.has_del && !greater(row.fmax, row.del))) {
      if (row.has_del) table->gone.push_back(static_cast<std::uint32_t>(n));
      continue;
    }
    // The first eight bytes of the id, in an order that compares like the
    // text; ties are settled on the whole ids.
    std::uint64_t prefix = 0;
    for (std::size_t i = 0; i < 8; ++i)
      prefix = (prefix << 8) | (i < row.id.size() ? static_cast<unsigned char>(row.id[i]) : 0U);
    order.emplace_back(prefix, static_cast<std::uint32_t>(n));
    // A guess at the text from what is at hand, so the dump rarely regrows.
    bytes += row.id.size() + 8 + row.fields.size() * 32;
  }
  std::sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return rows_[a.second].id < rows_[b.second].id;
  });
  table->shown.reserve(order.size());
  for (const auto& [prefix, n] : order) table->shown.push_back(n);
  std::sort(table->gone.begin(), table->gone.end(), [&](std::uint32_t a, std::uint32_t b) { return rows_[a].id < rows_[b].id; });

  // Names ranked once, so a record's fields sort by number.
  std::vector<std::uint32_t> by_name(names_.size());
  for (std::uint32_t i = 0; i < by_name.size(); ++i) by_name[i] = i;
  std::sort(by_name.begin(), by_name.end(), [&](std::uint32_t a, std::uint32_t b) { return names_[a] < names_[b]; });
  table->rank.resize(names_.size());
  for (std::uint32_t i = 0; i < by_name.size(); ++i) table->rank[by_name[i]] = i;
  table->keys.reserve(names_.size());
  for (const auto& name : names_) {
    append_quoted(table->keys.emplace_back(), name);
    table->keys.back() += ':';
  }
  table->text_bytes = bytes;
  table->names = std::move(names_);
  table->rows = std::move(rows_);
  table->texts = std::move(texts_);

  rows_.clear();
  texts_ = TextStore{};
  devices_.clear();
  device_index_.clear();
  last_dev_ = 0;
  names_.clear();
  name_index_.clear();
  greatest_in_range_.reset();
  ceiling_time_ = UINT64_MAX;
  Records out;
  out.table_ = std::move(table);
  return out;
}

}  // namespace cindral
