#include "cindral/merge.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <ostream>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <cstdlib>
#include <limits>
#include <type_traits>
#include <vector>

#include "cindral/hlc.hpp"
#include "fileio.hpp"
#include "lines.hpp"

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

// ---------------------------------------------------------------- state

namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFFU;

// A table of plain values, room for what the logs' size suggests taken at
// once (only address space until it is written), growing by doubling when
// the guess was short. Big ones ask for huge pages: page by page, every
// fresh page is a fault, which on a virtual machine costs about as much as
// merging the lines that fill it.
template <class T>
class Flat {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  Flat() = default;
  Flat(const Flat&) = delete;
  Flat& operator=(const Flat&) = delete;
  ~Flat() { std::free(data_); }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }

  void reserve(std::size_t n) {
    if (n > capacity_) regrow(n);
  }
  // `n` more values, made as T{}; answers the first.
  T* extend(std::size_t n) {
    if (size_ + n > capacity_) regrow(std::max(size_ + n, capacity_ * 2));
    T* first = data_ + size_;
    std::uninitialized_value_construct_n(first, n);
    size_ += n;
    return first;
  }

 private:
  void regrow(std::size_t n) {
    n = std::max<std::size_t>(n, 16);
    if (n > (std::numeric_limits<std::size_t>::max() >> 1) / sizeof(T)) throw std::bad_alloc();
    // Values start on a cache line, so one of 64 bytes takes one line; a big
    // table starts on a huge page's bound, so huge pages cover all of it.
    constexpr std::size_t kBig = 4 << 20, kHuge = 2 << 20;
    const std::size_t align = n * sizeof(T) >= kBig ? kHuge : std::max<std::size_t>(alignof(T), 64);
    const std::size_t bytes = (n * sizeof(T) + align - 1) / align * align;
    void* fresh = std::aligned_alloc(align, bytes);
    if (fresh == nullptr) throw std::bad_alloc();
    if (bytes >= kBig) detail::prefer_huge_pages(fresh, bytes);
    if (size_ > 0) std::memcpy(fresh, static_cast<const void*>(data_), size_ * sizeof(T));
    std::free(data_);
    data_ = static_cast<T*>(fresh);
    capacity_ = n;
  }

  T* data_ = nullptr;
  std::size_t size_ = 0, capacity_ = 0;
};

}  // namespace

struct MergeState {
  // A stamp held in 16 bytes: its date and time digits, its counter, and its
  // device id as an index into the merge's devices. Ordered like the text.
  struct Stamp {
    std::uint64_t time = 0;
    std::uint32_t counter = 0;
    std::uint32_t dev = 0;  // kNone: no stamp yet
    bool present() const { return dev != kNone; }
  };

  // Texts (record ids and winning values) in blocks that never move: one
  // allocation for many texts.
  struct TextStore {
    std::vector<std::unique_ptr<char[]>> blocks;
    char* at = nullptr;
    std::size_t left = 0;

    std::size_t block = 64 * 1024;  // the next block's size: small reads stay small

    char* place(std::size_t size) {
      // A long text gets a block of its own, so little of a block goes unused.
      if (size > block / 4) return blocks.emplace_back(std::make_unique_for_overwrite<char[]>(size)).get();
      if (size > left) {
        at = blocks.emplace_back(std::make_unique_for_overwrite<char[]>(block)).get();
        detail::prefer_huge_pages(at, block);
        left = block;
        block = std::min<std::size_t>(block * 2, 4 << 20);
      }
      char* out = at;
      at += size;
      left -= size;
      return out;
    }
  };

  // A field's winning value as the line had it: a text keeps its place from
  // one winner to the next while it fits, so most wins allocate nothing.
  // 32 bytes, two to a cache line: the stamp is held unpacked, its counter
  // (four digits) in 16 bits, and the kind and the room beside it.
  struct Field {
    std::uint64_t time = 0;
    std::uint32_t dev = 0;
    std::uint16_t counter = 0;
    ValueView::Kind kind = ValueView::Kind::null;
    // Room past the text's end, up to 255: a text shorter than its place
    // forgets the rest beyond that, and the next longer one may move.
    std::uint8_t slack = 0;
    union {
      char* text;  // in texts
      bool b;
      std::int64_t i;
      std::uint64_t u;
      double d;
      std::uint32_t tree;  // into trees
    } n{};
    std::uint32_t text_size = 0;  // 0 unless a text
    std::uint32_t name = 0;       // into names

    Stamp t() const { return {time, counter, dev}; }
    // Every stamp's counter fits: it is four digits, read to 16 bits.
    void stamp(const Stamp& s) {
      time = s.time;
      counter = static_cast<std::uint16_t>(s.counter);
      dev = s.dev;
    }
    std::string_view text_view() const { return {n.text, text_size}; }
  };
  static_assert(sizeof(Field) == 32);
  // A record: its fields are fields[first, first + count), with room for
  // `room` there; a record that outgrows its room moves to the end. One
  // cache line: the lookup and the merge touch nothing else of it but the
  // one field a line names, found by the names held here. The greatest
  // stamp of its field ops is not kept: it is the greatest of its fields'.
  struct alignas(64) Row {
    // Short ids are held here, longer ones in texts: the lookup compares
    // the id, and most fit.
    static constexpr std::size_t kInline = 16;
    union {
      char inline_id[kInline];
      const char* id;
    };
    std::uint32_t id_size = 0;
    std::uint32_t first = 0, count = 0, room = 0;
    Stamp del{0, 0, kNone};
    // The names of the first kHinted fields, kFar for a name beyond what
    // this holds (those fields are told by their own name).
    static constexpr std::uint32_t kHinted = 8;
    static constexpr std::uint16_t kFar = 0xFFFF;
    std::uint16_t names[kHinted] = {};

    // Where the field named `name` is, as far as the held names tell: its
    // place when they hold it (name below kFar), else the place to look on
    // from by the fields' own names; `count` when it is not there.
    std::uint32_t hinted(std::uint32_t name) const {
      if (name >= kFar) return 0;
      const std::uint32_t held = std::min(count, kHinted);
      for (std::uint32_t k = 0; k < held; ++k) {
        if (names[k] == name) return k;
      }
      return held;
    }

    std::string_view id_view() const { return {id_size <= kInline ? inline_id : id, id_size}; }
    const char* id_place() const { return id_size <= kInline ? inline_id : id; }
  };

  // Rows in order of first sight, found through an open-addressing table of
  // (hash tag, row number + 1): one probe and one row visit per lookup.
  Flat<Row> rows;
  Flat<Field> fields;
  std::vector<std::uint64_t> slots;
  std::vector<std::string> devices;
  std::unordered_map<std::string, std::uint32_t> device_index;
  std::uint32_t last_dev = 0;
  // Field names, each held once: records share a handful of them.
  std::vector<std::string> names;
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::uint32_t, NameHash, std::equal_to<>> name_index;
  // Name -> position in the record's fields, for records with many fields,
  // by row number.
  std::unordered_map<std::uint32_t, std::unordered_map<std::uint32_t, std::uint32_t>> indexes;
  std::vector<json> trees;
  TextStore texts;
  std::optional<Stamp> greatest_in_range;
  std::uint64_t ceiling_time = UINT64_MAX;  // the time digits of a packed stamp
  // Some text came from a caller rather than a reader that checked it.
  bool unchecked = false;

  // Made by Merger::take.
  std::vector<std::uint32_t> shown;  // rows, in byte order of their ids
  std::vector<std::uint32_t> gone;   // rows a tombstone hides, the same order
  std::vector<std::string> keys;     // each name as JSON text and a colon
  std::vector<std::uint32_t> rank;   // of each name in byte order
  std::size_t text_bytes = 0;        // about the size of the dump

  Stamp pack(std::string_view stamp);
  std::string unpack(const Stamp& s) const;
  int compare(const Stamp& a, const Stamp& b) const;
  bool greater(const Stamp& a, const Stamp& b) const { return compare(a, b) > 0; }
  std::uint32_t name_of(std::string_view name);
  Field* find_field(Row& row, std::uint32_t name);
  Stamp greatest_field(const Row& row) const;
  Field& new_field(Row& row, std::uint32_t name);
  const Row* peek(std::size_t hash) const;
  Row& row_for(std::string_view id, std::size_t hash);
  void grow_slots(std::size_t capacity);
  void set(Field& field, const ValueView& v);
  json copy(const Field& field) const;
  void add(std::string_view r, std::size_t hash, std::optional<std::string_view> f, std::string_view stamp,
           const ValueView& v) {
    add_named(r, hash, f ? name_of(*f) : kNone, stamp, v);
  }
  // The same with the field's name already taken by name_of (kNone: the
  // line is about the whole record).
  void add_named(std::string_view r, std::size_t hash, std::uint32_t name, std::string_view stamp, const ValueView& v);
};

// ---------------------------------------------------------------- stamps

namespace {

// Whether two texts of `size` bytes are the same. Ids, names and devices
// are mostly short: those by loads of a fixed size (overlapping), in place
// of a library call per line.
inline bool same_bytes(const char* a, const char* b, std::size_t size) {
  const auto same = [&]<class Word>(Word, std::size_t at) {
    Word x, y;
    std::memcpy(&x, a + at, sizeof x);
    std::memcpy(&y, b + at, sizeof y);
    return x == y;
  };
  if (size > 16) return std::memcmp(a, b, size) == 0;
  if (size >= 8) return same(std::uint64_t{}, 0) && same(std::uint64_t{}, size - 8);
  if (size >= 4) return same(std::uint32_t{}, 0) && same(std::uint32_t{}, size - 4);
  for (std::size_t i = 0; i < size; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

inline bool same_text(std::string_view a, std::string_view b) {
  return a.size() == b.size() && same_bytes(a.data(), b.data(), a.size());
}

template <class Word>
Word load_le(const char* at) {
  Word w;
  std::memcpy(&w, at, sizeof w);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w) >> (64 - 8 * sizeof w);
  return w;
}

// Eight ASCII digits, the first in the lowest byte, as their number: pairs,
// then fours, then the eight, each step in all lanes at once.
std::uint64_t eight_digits(std::uint64_t w) {
  w -= 0x3030303030303030ULL;
  w = (w * 10 + (w >> 8)) & 0x00FF00FF00FF00FFULL;
  w = (w * 100 + (w >> 16)) & 0x0000FFFF0000FFFFULL;
  return (w * 10000 + (w >> 32)) & 0xFFFFFFFFULL;
}

// The seventeen date and time digits of a valid stamp as one number: fixed
// width, so they compare as numbers just as they do as text. Every line's
// stamp comes here: the digits are gathered from three words into two of
// eight ("YYYYMMDD", "hhmmssmm") and the last one.
std::uint64_t stamp_time(std::string_view s) {
  // "YYYY-MM-", "DDThh:mm", ":ss.mmmZ".
  const auto a = load_le<std::uint64_t>(s.data()), b = load_le<std::uint64_t>(s.data() + 8),
             c = load_le<std::uint64_t>(s.data() + 16);
  const std::uint64_t date = (a & 0xFFFFFFFFULL) | ((a >> 8) & 0x0000FFFF00000000ULL) | ((b & 0xFFFFULL) << 48);
  const std::uint64_t time = ((b >> 24) & 0xFFFFULL) | ((b >> 32) & 0xFFFF0000ULL) | ((c << 24) & 0x0000FFFF00000000ULL) |
                             ((c << 16) & 0xFFFF000000000000ULL);
  return (eight_digits(date) * 100'000'000 + eight_digits(time)) * 10 + (((c >> 48) & 0xFF) - '0');
}

// The four digits of a valid stamp's counter.
std::uint32_t stamp_counter(std::string_view s) {
  auto w = load_le<std::uint32_t>(s.data() + 25) - 0x30303030U;
  w = (w * 10 + (w >> 8)) & 0x00FF00FFU;
  return (w * 100 + (w >> 16)) & 0xFFFFU;
}

}  // namespace

MergeState::Stamp MergeState::pack(std::string_view s) {
  Stamp out;
  out.time = stamp_time(s);
  out.counter = stamp_counter(s);
  const std::string_view dev = s.substr(30);
  if (last_dev < devices.size() && same_text(devices[last_dev], dev)) {
    out.dev = last_dev;
    return out;
  }
  const auto [it, fresh] = device_index.try_emplace(std::string(dev), static_cast<std::uint32_t>(devices.size()));
  if (fresh) devices.emplace_back(dev);
  out.dev = last_dev = it->second;
  return out;
}

std::string MergeState::unpack(const Stamp& s) const {
  char digits[18];
  std::uint64_t t = s.time;
  for (int i = 16; i >= 0; --i, t /= 10) digits[i] = static_cast<char>('0' + t % 10);
  std::string out;
  out.reserve(31 + devices[s.dev].size());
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
  out += devices[s.dev];
  return out;
}

int MergeState::compare(const Stamp& a, const Stamp& b) const {
  if (a.time != b.time) return a.time < b.time ? -1 : 1;
  if (a.counter != b.counter) return a.counter < b.counter ? -1 : 1;
  if (a.dev == b.dev) return 0;
  return devices[a.dev].compare(devices[b.dev]) < 0 ? -1 : 1;
}

// ---------------------------------------------------------------- merging

std::uint32_t MergeState::name_of(std::string_view name) {
  // A dataset has a handful of field names: looking through them is quicker
  // than hashing.
  constexpr std::size_t kFew = 16;
  if (names.size() <= kFew) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (same_text(names[i], name)) return static_cast<std::uint32_t>(i);
    }
  }
  const auto it = name_index.find(name);
  if (it != name_index.end()) return it->second;
  const auto id = static_cast<std::uint32_t>(names.size());
  names.emplace_back(name);
  name_index.emplace(std::string(name), id);
  return id;
}

namespace {

// Records hold a handful of fields; a doctored one with thousands gets an
// index so that merging stays linear.
constexpr std::uint32_t kScan = 16;

}  // namespace

MergeState::Field* MergeState::find_field(Row& row, std::uint32_t name) {
  if (row.count > kScan) {
    const auto& index = indexes.find(static_cast<std::uint32_t>(&row - rows.data()))->second;
    const auto it = index.find(name);
    return it == index.end() ? nullptr : &fields[row.first + it->second];
  }
  Field* at = fields.data() + row.first;
  std::uint32_t k = row.hinted(name);
  if (name < Row::kFar && k < std::min(row.count, Row::kHinted)) return &at[k];
  for (; k < row.count; ++k) {
    if (at[k].name == name) return &at[k];
  }
  return nullptr;
}

MergeState::Stamp MergeState::greatest_field(const Row& row) const {
  // Each field keeps the greatest stamp of its ops.
  Stamp out{0, 0, kNone};
  const Field* at = fields.data() + row.first;
  for (std::uint32_t k = 0; k < row.count; ++k) {
    const Stamp t = at[k].t();
    if (!out.present() || greater(t, out)) out = t;
  }
  return out;
}

MergeState::Field& MergeState::new_field(Row& row, std::uint32_t name) {
  if (row.count == row.room) {
    // Room for as many fields as the dataset has names so far: records of
    // one dataset mostly hold the same few, so most never move.
    const std::size_t room = std::min<std::size_t>(
        std::max<std::size_t>({4, row.room * 2, std::min<std::size_t>(names.size(), kScan)}), std::size_t{kNone} / 2);
    const std::size_t first = fields.size();
    if (first + room > kNone) throw std::length_error("too many fields to merge");
    Field* moved = fields.extend(room);
    std::copy_n(fields.data() + row.first, row.count, moved);
    row.first = static_cast<std::uint32_t>(first);
    row.room = static_cast<std::uint32_t>(room);
  }
  const std::uint32_t position = row.count++;
  Field& field = fields[row.first + position];
  field = Field{};
  field.name = name;
  if (position < Row::kHinted) row.names[position] = static_cast<std::uint16_t>(std::min<std::uint32_t>(name, Row::kFar));
  const auto number = static_cast<std::uint32_t>(&row - rows.data());
  if (row.count > kScan + 1) {
    indexes.find(number)->second.emplace(name, position);
  } else if (row.count > kScan) {
    auto& index = indexes[number];
    index.reserve(row.count * 2);
    for (std::uint32_t k = 0; k < row.count; ++k) index.emplace(fields[row.first + k].name, k);
  }
  return field;
}

const MergeState::Row* MergeState::peek(std::size_t hash) const {
  if (slots.empty()) return nullptr;
  const std::uint64_t slot = slots[hash & (slots.size() - 1)];
  const std::size_t n = slot & 0xFFFFFFFFULL;
  if (n == 0 || n > rows.size()) return nullptr;
  return &rows[n - 1];
}

void MergeState::grow_slots(std::size_t capacity) {
  slots.assign(capacity, 0);
  const std::size_t mask = capacity - 1;
  for (std::size_t n = 0; n < rows.size(); ++n) {
    const std::size_t hash = Merger::hash_of(rows[n].id_view());
    std::size_t i = hash & mask;
    while (slots[i] != 0) i = (i + 1) & mask;
    slots[i] = ((static_cast<std::uint64_t>(hash) >> 32) << 32) | (n + 1);
  }
}

MergeState::Row& MergeState::row_for(std::string_view id, std::size_t hash) {
  if ((rows.size() + 1) * 2 > slots.size()) grow_slots(std::max<std::size_t>(16, slots.size() * 2));
  const std::uint64_t tag = (static_cast<std::uint64_t>(hash) >> 32) << 32;
  const std::size_t mask = slots.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const std::uint64_t slot = slots[i];
    if (slot == 0) {
      if (rows.size() >= kNone - 1 || id.size() >= kNone) throw std::length_error("too many records to merge");
      slots[i] = tag | (rows.size() + 1);
      Row& row = *rows.extend(1);
      char* at = id.size() <= Row::kInline ? row.inline_id : texts.place(id.size());
      std::memcpy(at, id.data(), id.size());
      if (id.size() > Row::kInline) row.id = at;
      row.id_size = static_cast<std::uint32_t>(id.size());
      return row;
    }
    if ((slot & 0xFFFFFFFF00000000ULL) == tag) {
      Row& row = rows[(slot & 0xFFFFFFFFULL) - 1];
      if (row.id_size == id.size() && same_bytes(row.id_place(), id.data(), id.size())) return row;
    }
  }
}

void MergeState::set(Field& field, const ValueView& v) {
  ValueView::Kind kind = v.kind;
  // A text too long for a field's count of bytes is kept as a tree.
  if (kind == ValueView::Kind::text && v.text.size() >= kNone) kind = ValueView::Kind::tree;
  const ValueView::Kind was = field.kind;
  // A tree no longer the value goes now.
  if (was == ValueView::Kind::tree && kind != ValueView::Kind::tree) trees[field.n.tree] = json();
  field.kind = kind;
  switch (kind) {
    case ValueView::Kind::boolean: field.n.b = v.b; break;
    case ValueView::Kind::negative: field.n.i = v.i; break;
    case ValueView::Kind::nonnegative: field.n.u = v.u; break;
    case ValueView::Kind::floating: field.n.d = v.d; break;
    case ValueView::Kind::text:
    {
      std::size_t room = std::size_t{field.text_size} + field.slack;
      if (was != ValueView::Kind::text || v.text.size() > room) {
        field.n.text = texts.place(v.text.size());
        room = v.text.size();
      }
      if (!v.text.empty()) std::memcpy(field.n.text, v.text.data(), v.text.size());
      field.text_size = static_cast<std::uint32_t>(v.text.size());
      field.slack = static_cast<std::uint8_t>(std::min<std::size_t>(room - v.text.size(), 255));
      return;
    }
    case ValueView::Kind::tree: {
      json value = v.kind == ValueView::Kind::text ? json(std::string(v.text)) : std::move(*v.tree);
      if (was != ValueView::Kind::tree) {
        field.n.tree = static_cast<std::uint32_t>(trees.size());
        trees.push_back(std::move(value));
      } else {
        trees[field.n.tree] = std::move(value);
      }
      break;
    }
    case ValueView::Kind::null: break;
  }
  // The text's place went with the union.
  field.text_size = 0;
  field.slack = 0;
}

json MergeState::copy(const Field& field) const {
  switch (field.kind) {
    case ValueView::Kind::null: break;
    case ValueView::Kind::boolean: return json(field.n.b);
    case ValueView::Kind::negative: return json(field.n.i);
    case ValueView::Kind::nonnegative: return json(field.n.u);
    case ValueView::Kind::floating: return json(field.n.d);
    case ValueView::Kind::text: return json(std::string(field.text_view()));
    case ValueView::Kind::tree: return trees[field.n.tree];
  }
  return json(nullptr);
}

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

}  // namespace

json json_of(const ValueView& v) {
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

void MergeState::add_named(std::string_view r, std::size_t hash, std::uint32_t name, std::string_view stamp,
                           const ValueView& v) {
  if (!v.checked) unchecked = true;
  const Stamp t = pack(stamp);
  if ((!greatest_in_range || greater(t, *greatest_in_range)) && t.time <= ceiling_time && valid_stamp_in_range(stamp))
    greatest_in_range = t;

  Row& row = row_for(r, hash);
  if (name == kNone) {
    if (!row.del.present() || greater(t, row.del)) row.del = t;
    return;
  }
  Field* field = find_field(row, name);
  if (field == nullptr) {
    Field& fresh = new_field(row, name);
    fresh.stamp(t);
    set(fresh, v);
    return;
  }
  const int order = compare(t, field->t());
  // Equal stamps (copied or doctored lines): the greater canonical text wins.
  if (order > 0 || (order == 0 && canonical_json(json_of(v)) > canonical_json(copy(*field)))) {
    field->stamp(t);
    set(*field, v);
  }
}

std::size_t Merger::hash_of(std::string_view id) {
  // Record ids are short: eight bytes at a time, each folded in by a wide
  // multiply. Only this process's tables use it, so it may change freely.
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ULL, kMix = 0xD6E8FEB86659FD93ULL;
  const auto fold = [](std::uint64_t a, std::uint64_t b) {
    __extension__ using Wide = unsigned __int128;
    const Wide p = static_cast<Wide>(a) * b;
    return static_cast<std::uint64_t>(p) ^ static_cast<std::uint64_t>(p >> 64);
  };
  std::uint64_t h = kMix ^ id.size();
  std::size_t i = 0;
  for (; i + 8 <= id.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, id.data() + i, 8);
    h = fold(h ^ w, kMul);
  }
  if (i < id.size()) {
    // The last one to seven bytes by loads of a fixed size (a copy of a
    // varying size is a library call): two overlapping halves, or the
    // first, middle and last byte. The size is in the hash already.
    const char* at = id.data() + i;
    const std::size_t k = id.size() - i;
    std::uint64_t w;
    if (k >= 4) {
      std::uint32_t a, b;
      std::memcpy(&a, at, 4);
      std::memcpy(&b, at + k - 4, 4);
      w = a | (static_cast<std::uint64_t>(b) << 32);
    } else {
      w = static_cast<unsigned char>(at[0]) | (static_cast<std::uint64_t>(static_cast<unsigned char>(at[k / 2])) << 8) |
          (static_cast<std::uint64_t>(static_cast<unsigned char>(at[k - 1])) << 16);
    }
    h = fold(h ^ w, kMul);
  }
  return static_cast<std::size_t>(fold(h, kMix));
}

Merger::Merger() : s_(std::make_unique<MergeState>()) {}
Merger::~Merger() = default;

bool Merger::empty() const { return s_->rows.empty(); }

std::optional<std::string> Merger::greatest_in_range() const {
  if (!s_->greatest_in_range) return std::nullopt;
  return s_->unpack(*s_->greatest_in_range);
}

void Merger::set_clock_ceiling(std::int64_t ms) {
  const std::string ceiling = format_stamp(Hlc{"a", ms, 0});
  // A ceiling past year 9999 is no stamp: no stamp is after it.
  if (!is_valid_stamp(ceiling)) return;
  s_->ceiling_time = stamp_time(ceiling);
}

void Merger::add_lines(const detail::RawLine* lines, std::size_t n, detail::RawArena& arena) {
  MergeState& s = *s_;
  constexpr std::size_t kFar = 24, kNear = 12, kFields = 6;
  // The lines' field names, taken a few lines ahead (in line order), so
  // that only the one field a line names is fetched.
  std::uint32_t names[8];
  static_assert(kFields < std::size(names));
  const auto name_of = [&](const detail::RawLine& line) {
    return line.has_f ? s.name_of(*line.f(arena)) : kNone;
  };
  for (std::size_t i = 0; i < std::min(n, kFields); ++i) names[i] = name_of(lines[i]);
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kFar < n && !s.slots.empty()) __builtin_prefetch(&s.slots[lines[i + kFar].hash & (s.slots.size() - 1)]);
    if (i + kNear < n) {
      if (const auto* row = s.peek(lines[i + kNear].hash)) __builtin_prefetch(row);
    }
    if (i + kFields < n) {
      const detail::RawLine& ahead = lines[i + kFields];
      const std::uint32_t name = names[(i + kFields) % std::size(names)] = name_of(ahead);
      const auto* row = s.peek(ahead.hash);
      if (row != nullptr && name != kNone) {
        const std::uint32_t k = row->hinted(name);
        const char* at = reinterpret_cast<const char*>(s.fields.data() + row->first + k);
        if ((name < MergeState::Row::kFar && k < std::min(row->count, MergeState::Row::kHinted)) ||
            (k == row->count && k < row->room)) {
          // The field, or the place a new one takes.
          __builtin_prefetch(at);
        } else if (k < row->count) {
          const std::size_t bytes = std::min<std::size_t>((row->count - k) * sizeof(MergeState::Field), 320);
          for (std::size_t line = 0; line < bytes; line += 64) __builtin_prefetch(at + line);
        }
      }
      if (row != nullptr && row->id_size > MergeState::Row::kInline) __builtin_prefetch(row->id_place());
    }
    const detail::RawLine& line = lines[i];
    s.add_named(line.r(arena), line.hash, names[i % std::size(names)], line.t(arena), line.view(arena));
  }
}

void Merger::reserve(std::size_t records, std::size_t fields) {
  // Reserved room is only address space until it is written.
  s_->rows.reserve(records);
  s_->fields.reserve(fields);
  std::size_t capacity = 16;
  while (capacity < records * 2) capacity *= 2;
  if (capacity > s_->slots.size()) s_->grow_slots(capacity);
}

void Merger::add(LogEntry&& e) {
  ValueView v = view_of(e.v);
  v.checked = false;
  std::optional<std::string_view> f;
  if (e.f) f = *e.f;
  s_->add(e.r, hash_of(e.r), f, e.t, v);
}

void Merger::add(std::string_view r, std::size_t hash, std::optional<std::string_view> f, std::string_view stamp,
                 const ValueView& v) {
  s_->add(r, hash, f, stamp, v);
}

// ---------------------------------------------------------------- records

namespace {

// Whether a text has a byte JSON escapes: a quote, a backslash or a control
// character. Eight bytes at a time; texts are mostly short and plain.
bool needs_escape(std::string_view s) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  const auto has_zero = [&](std::uint64_t w) { return ((w - kOnes) & ~w & kHigh) != 0; };
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    // Bytes below 0x20, or equal to '"' or '\\'.
    if ((((w - kOnes * 0x20) & ~w & kHigh) != 0) || has_zero(w ^ (kOnes * '"')) || has_zero(w ^ (kOnes * '\\')))
      return true;
  }
  for (; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == '"' || c == '\\') return true;
  }
  return false;
}

bool has_high_bit(std::string_view s) {
  std::uint64_t any = 0;
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    any |= w;
  }
  for (; i < s.size(); ++i) any |= static_cast<unsigned char>(s[i]);
  return (any & 0x8080808080808080ULL) != 0;
}

// What JSON needs escaped of valid UTF-8 written raw, as the compact dump
// writes it. `checked`: the text is known to be valid UTF-8.
void append_quoted(std::string& out, std::string_view s, bool checked) {
  // Lines read from logs are valid UTF-8; a value handed in by a caller may
  // not be, and then the JSON library's replacements count.
  if (!checked && has_high_bit(s) && !is_valid_utf8(s)) {
    out += json_quote(s);
    return;
  }
  out += '"';
  if (!needs_escape(s)) {
    out += s;
    out += '"';
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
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
}

template <class Int>
void append_integer(std::string& out, Int n) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

// A record's fields in byte order of their names, nulls left out.
template <class Visit>
void each_field(const MergeState& t, const MergeState::Row& row, std::vector<const MergeState::Field*>& scratch,
                Visit&& visit) {
  scratch.clear();
  const MergeState::Field* at = t.fields.data() + row.first;
  for (std::uint32_t k = 0; k < row.count; ++k) {
    if (at[k].kind != ValueView::Kind::null) scratch.push_back(&at[k]);
  }
  const auto before = [&](const MergeState::Field* a, const MergeState::Field* b) { return t.rank[a->name] < t.rank[b->name]; };
  if (scratch.size() > kScan) {
    std::sort(scratch.begin(), scratch.end(), before);
  } else {
    // A handful: sorted in place.
    for (std::size_t i = 1; i < scratch.size(); ++i) {
      const MergeState::Field* f = scratch[i];
      std::size_t j = i;
      for (; j > 0 && before(f, scratch[j - 1]); --j) scratch[j] = scratch[j - 1];
      scratch[j] = f;
    }
  }
  for (const MergeState::Field* field : scratch) visit(*field);
}

}  // namespace

Records::Records() : table_(std::make_shared<const MergeState>()) {}

std::size_t Records::size() const { return table_->shown.size(); }

// One record's fields as the compact dump writes them: "{...}".
struct Records::Writer {
  const MergeState& t;
  std::vector<const MergeState::Field*> fields;

  void row(std::string& out, const MergeState::Row& row) {
    const bool checked = !t.unchecked;
    out += '{';
    bool first = true;
    each_field(t, row, fields, [&](const MergeState::Field& field) {
      if (!first) out += ',';
      first = false;
      out += t.keys[field.name];
      switch (field.kind) {
        case ValueView::Kind::boolean: out += field.n.b ? "true" : "false"; break;
        case ValueView::Kind::negative: append_integer(out, field.n.i); break;
        case ValueView::Kind::nonnegative: append_integer(out, field.n.u); break;
        case ValueView::Kind::text: append_quoted(out, field.text_view(), checked); break;
        // Rare: the JSON library's own number and tree texts.
        case ValueView::Kind::floating: out += canonical_json(json(field.n.d)); break;
        case ValueView::Kind::tree: out += canonical_json(t.trees[field.n.tree]); break;
        case ValueView::Kind::null: break;
      }
    });
    out += '}';
  }

  // The rows a few places ahead, on their way while this one is written;
  // then the texts of a nearer one, whose fields have come by now. Texts lie
  // where their lines were merged, far apart: waiting on them was most of
  // the writing. Forced inline: as a call of its own the compiler found it
  // had no effect and dropped it, prefetches and all.
  [[gnu::always_inline]] void prefetch(std::size_t k) const {
    if (k + 8 < t.shown.size()) __builtin_prefetch(&t.rows[t.shown[k + 8]]);
    if (k + 2 < t.shown.size()) {
      const auto& row = t.rows[t.shown[k + 2]];
      const MergeState::Field* at = t.fields.data() + row.first;
      for (std::uint32_t f = 0; f < row.count; ++f) {
        if (at[f].kind == ValueView::Kind::text) __builtin_prefetch(at[f].n.text);
      }
    }
    if (k + 4 < t.shown.size()) {
      const auto& row = t.rows[t.shown[k + 4]];
      __builtin_prefetch(row.id_place());
      const char* at = reinterpret_cast<const char*>(t.fields.data() + row.first);
      const std::size_t bytes = std::min<std::size_t>(row.count * sizeof(MergeState::Field), 320);
      for (std::size_t line = 0; line < bytes; line += 64) __builtin_prefetch(at + line);
    }
  }
};

void Records::dump_to(std::string& out) const {
  const MergeState& t = *table_;
  out.reserve(out.size() + t.text_bytes);
  detail::prefer_huge_pages(out.data(), out.capacity());
  out += '{';
  Writer w{t, {}};
  for (std::size_t k = 0; k < t.shown.size(); ++k) {
    w.prefetch(k);
    const auto& row = t.rows[t.shown[k]];
    if (k > 0) out += ',';
    append_quoted(out, row.id_view(), !t.unchecked);
    out += ':';
    w.row(out, row);
  }
  out += '}';
}

void Records::each_row(const RowVisit& visit) const {
  const MergeState& t = *table_;
  Writer w{t, {}};
  std::string id_text, row_text;
  for (std::size_t k = 0; k < t.shown.size(); ++k) {
    w.prefetch(k);
    const auto& row = t.rows[t.shown[k]];
    id_text.clear();
    append_quoted(id_text, row.id_view(), !t.unchecked);
    row_text.clear();
    w.row(row_text, row);
    visit(row.id_view(), id_text, row_text);
  }
}

std::string Records::dump() const {
  std::string out;
  dump_to(out);
  return out;
}

json Records::to_json() const {
  const MergeState& t = *table_;
  json records = json::object();
  auto& out = records.get_ref<json::object_t&>();
  std::vector<const MergeState::Field*> fields;
  for (const std::uint32_t n : t.shown) {
    const auto& row = t.rows[n];
    json object = json::object();
    auto& members = object.get_ref<json::object_t&>();
    each_field(t, row, fields, [&](const MergeState::Field& field) {
      members.emplace_hint(members.end(), t.names[field.name], t.copy(field));
    });
    out.emplace_hint(out.end(), std::string(row.id_view()), std::move(object));
  }
  return records;
}

std::vector<std::string> Records::gone() const {
  std::vector<std::string> out;
  out.reserve(table_->gone.size());
  for (const std::uint32_t n : table_->gone) out.emplace_back(table_->rows[n].id_view());
  return out;
}

std::ostream& operator<<(std::ostream& out, const Records& records) { return out << records.dump(); }

Records Merger::take() {
  auto state = std::move(s_);
  s_ = std::make_unique<MergeState>();
  MergeState& t = *state;
  std::vector<std::uint64_t>().swap(t.slots);
  // A field op must be strictly newer than the tombstone to revive it.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> order;
  order.reserve(t.rows.size());
  std::size_t bytes = 2;
  for (std::size_t n = 0; n < t.rows.size(); ++n) {
    const auto& row = t.rows[n];
    if (row.count == 0 || (row.del.present() && !t.greater(t.greatest_field(row), row.del))) {
      if (row.del.present()) t.gone.push_back(static_cast<std::uint32_t>(n));
      continue;
    }
    // The first eight bytes of the id, in an order that compares like the
    // text; ties are settled on the whole ids.
    std::uint64_t prefix = 0;
    for (std::size_t i = 0; i < 8; ++i)
      prefix = (prefix << 8) | (i < row.id_size ? static_cast<unsigned char>(row.id_view()[i]) : 0U);
    order.emplace_back(prefix, static_cast<std::uint32_t>(n));
    // A guess at the text from what is at hand, so the dump rarely regrows.
    bytes += row.id_size + 8 + row.count * 32;
  }
  std::sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return t.rows[a.second].id_view() < t.rows[b.second].id_view();
  });
  t.shown.reserve(order.size());
  for (const auto& [prefix, n] : order) t.shown.push_back(n);
  std::sort(t.gone.begin(), t.gone.end(),
            [&](std::uint32_t a, std::uint32_t b) { return t.rows[a].id_view() < t.rows[b].id_view(); });

  // Names ranked once, so a record's fields sort by number.
  std::vector<std::uint32_t> by_name(t.names.size());
  for (std::uint32_t i = 0; i < by_name.size(); ++i) by_name[i] = i;
  std::sort(by_name.begin(), by_name.end(), [&](std::uint32_t a, std::uint32_t b) { return t.names[a] < t.names[b]; });
  t.rank.resize(t.names.size());
  for (std::uint32_t i = 0; i < by_name.size(); ++i) t.rank[by_name[i]] = i;
  t.keys.reserve(t.names.size());
  for (const auto& name : t.names) {
    append_quoted(t.keys.emplace_back(), name, !t.unchecked);
    t.keys.back() += ':';
  }
  t.text_bytes = bytes;
  // What only merging needed.
  decltype(t.device_index)().swap(t.device_index);
  decltype(t.name_index)().swap(t.name_index);
  decltype(t.indexes)().swap(t.indexes);
  Records out;
  out.table_ = std::move(state);
  return out;
}

}  // namespace cindral
