#pragma once

// Reading the lines of a log, shared by parse_log, the streaming read of
// read_dataset and compaction (not part of the store's interface).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "cindral/merge.hpp"
#include "cindral/store.hpp"

namespace cindral::detail {

using nlohmann::json;

// A stamp's text held inline: every stamp fits in 70 bytes, so reading one
// allocates nothing. A longer text is kept as "too long" and is no stamp.
struct StampText {
  char data[70];
  std::uint8_t size = 0;
  bool too_long = false;

  void assign(std::string_view text) {
    too_long = text.size() > sizeof data;
    size = too_long ? 0 : static_cast<std::uint8_t>(text.size());
    if (!too_long) std::memcpy(data, text.data(), size);
  }
  std::string_view view() const { return {data, size}; }
  bool valid() const { return !too_long && is_valid_stamp(view()); }
};

inline bool announces_newer(const json& header) {
  const auto it = header.find("v");
  if (it == header.end()) return false;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>() > 1;
  if (it->is_number_integer()) return it->get<std::int64_t>() > 1;
  if (it->is_number_float()) {
    const double v = it->get<double>();
    return std::isfinite(v) && std::floor(v) == v && v > 1;
  }
  return false;
}

inline bool is_blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t'; });
}

// One usable record line, its members moved out of the reader.
struct LineFields {
  std::string r;
  std::optional<std::string> f;
  StampText t;
  json v;
};

enum class LineKind { skip, bad, header, entry };

// Copies 8-byte words around the cache: what the reading thread writes for
// the merging one is read there next, and a normal store would first fetch
// the line back from that core. Stores made so are ordered for other
// threads only by stream_fence.
inline void stream_words(void* to, const void* from, std::size_t words) {
#if defined(__SSE2__) && defined(__x86_64__)
  auto* d = static_cast<long long*>(to);
  const auto* s = static_cast<const char*>(from);
  for (std::size_t k = 0; k < words; ++k) {
    long long w;
    std::memcpy(&w, s + 8 * k, 8);
    _mm_stream_si64(d + k, w);
  }
#else
  std::memcpy(to, from, words * 8);
#endif
}

inline void stream_fence() {
#if defined(__SSE2__) && defined(__x86_64__)
  _mm_sfence();
#endif
}

// What read_raw keeps of the lines it reads, for reads that make JSON only
// of the values that win: their texts one after another, and the few values
// that are arrays or objects, made at once.
struct RawArena {
  std::vector<json> trees;

  const char* data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }
  // Room for `n` more bytes at the end; answers where they go.
  char* put(std::size_t n) {
    if (n > room_ - size_) grow(size_ + n);
    char* at = bytes_.get() + size_;
    size_ += n;
    return at;
  }
  void append(std::string_view s) {
    if (!s.empty()) std::memcpy(put(s.size()), s.data(), s.size());
  }
  void clear() {
    size_ = 0;
    trees.clear();
  }
  // The texts one after another from an 8-byte bound; answers where.
  std::size_t append_all(std::initializer_list<std::string_view> parts) {
    std::size_t total = 0;
    for (const std::string_view p : parts) total += p.size();
    const std::size_t start = (size_ + 7) & ~std::size_t{7};
    const std::size_t words = (total + 7) / 8;
    if (start + words * 8 > room_) grow(start + words * 8);
    size_ = start + total;
    char* at = bytes_.get() + start;
    constexpr std::size_t kStage = 256;
    if (total <= kStage && words > 0) {
      alignas(8) char stage[kStage];
      std::memset(stage + (words - 1) * 8, 0, 8);
      char* p = stage;
      for (const std::string_view s : parts) {
        if (!s.empty()) std::memcpy(p, s.data(), s.size());
        p += s.size();
      }
      stream_words(at, stage, words);
    } else {
      for (const std::string_view s : parts) {
        if (!s.empty()) std::memcpy(at, s.data(), s.size());
        at += s.size();
      }
    }
    return start;
  }
  // `size` bytes from `from` (which has 15 readable bytes past them) from
  // a 16-byte bound, streamed a 16-byte word at a time; answers where.
  std::size_t stream_span(const char* from, std::size_t size) {
    const std::size_t start = (size_ + 15) & ~std::size_t{15};
    const std::size_t words = (size + 15) / 16;
    if (start + words * 16 > room_) grow(start + words * 16);
    size_ = start + size;
    char* at = bytes_.get() + start;
#if defined(__SSE2__) && defined(__x86_64__)
    for (std::size_t k = 0; k < words; ++k)
      _mm_stream_si128(reinterpret_cast<__m128i*>(at + 16 * k),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16 * k)));
#else
    std::memcpy(at, from, size);
#endif
    return start;
  }

 private:
  void grow(std::size_t n) {
    room_ = std::max({n, room_ * 2, std::size_t{4096}});
    auto fresh = std::make_unique_for_overwrite<char[]>(room_);
    if (size_ > 0) std::memcpy(fresh.get(), bytes_.get(), size_);
    bytes_ = std::move(fresh);
  }

  std::unique_ptr<char[]> bytes_;
  std::size_t size_ = 0, room_ = 0;
};

// A record line as read: its record id, field name, text value and stamp
// in the arena, so reading a line allocates nothing once the arena has
// grown; scalars in place. Small: a batch of them goes from the thread that
// reads to the one that merges, a cache line at a time.
//
// A line as the writer makes it is copied whole from its record id to its
// stamp's end ("spread"): the texts lie where the line has them, between
// the fixed bytes the quick reader took. Any other line's texts are put
// one after another: stamp, id, name, text.
struct RawLine {
  // Between the texts of a spread line: `","f":"` after the id, `","v":"`
  // after the name.
  static constexpr std::size_t kGap = 7;

  std::size_t hash = 0;  // of r, for the merge's table
  std::size_t at = 0;    // the texts' place in the arena
  std::size_t r_size = 0, f_size = 0, text_size = 0;
  std::uint32_t t_at = 0;   // of a spread line: the stamp's place after `at`
  std::uint8_t t_size = 0;  // a stamp is at most 70 bytes
  ValueView::Kind kind = ValueView::Kind::null;
  bool has_f = false;
  bool spread = false;
  union {
    bool b;
    std::int64_t i;
    std::uint64_t u;
    double d;
    std::size_t tree;  // into the arena's trees
  } n{};

  std::size_t r_at() const { return spread ? 0 : t_size; }
  std::size_t f_at() const { return r_at() + r_size + (spread ? kGap : 0); }
  std::size_t text_at() const { return f_at() + f_size + (spread ? kGap : 0); }

  std::string_view t(const RawArena& a) const { return {a.data() + at + (spread ? t_at : 0), t_size}; }
  std::string_view r(const RawArena& a) const { return {a.data() + at + r_at(), r_size}; }
  std::optional<std::string_view> f(const RawArena& a) const {
    if (!has_f) return std::nullopt;
    return std::string_view(a.data() + at + f_at(), f_size);
  }
  // The reader took every text of the line as valid UTF-8.
  ValueView view(RawArena& a) const {
    ValueView v;
    v.kind = kind;
    v.checked = true;
    switch (kind) {
      case ValueView::Kind::boolean: v.b = n.b; break;
      case ValueView::Kind::negative: v.i = n.i; break;
      case ValueView::Kind::nonnegative: v.u = n.u; break;
      case ValueView::Kind::floating: v.d = n.d; break;
      case ValueView::Kind::text: v.text = std::string_view(a.data() + at + text_at(), text_size); break;
      case ValueView::Kind::tree: v.tree = &a.trees[n.tree]; break;
      case ValueView::Kind::null: break;
    }
    return v;
  }
};

// How many bytes past the end of a line the reader may look at. Texts that
// have this much room after their last byte are read in place throughout;
// otherwise the lines near the end are copied first.
inline constexpr std::size_t kLinePadding = 64;

// Classifies lines (without their "\n") and fills `out` for an entry. Keeps
// the JSON reader's buffers from line to line, so one serves a whole read.
// Duplicate members: the last one counts. Nesting deeper than
// kMaxJsonDepth (a limit of this program, not of the format: see there), or
// anything but white space after the object, makes the line bad, and the
// read counts it. Integers beyond 64 bits are read as the nearest double,
// as every earlier reader did, so devices keep agreeing on the values.
class LineParser {
 public:
  LineParser();
  ~LineParser();
  LineParser(const LineParser&) = delete;
  LineParser& operator=(const LineParser&) = delete;

  // `readable`: bytes after the piece that belong to the same buffer.
  LineKind read(std::string_view piece, std::size_t readable, LineFields& out);
  // The same, the value left raw; the record id, the field name and a text
  // value are appended to `arena`.
  LineKind read_raw(std::string_view piece, std::size_t readable, RawLine& out, RawArena& arena);
  // After read() answered header: the line's object, and whether it
  // announces a format this program does not read.
  json header() const;
  bool header_newer() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The same rules on nlohmann's reader. It takes the few lines the fast
// reader refuses that JSON allows (integers beyond 64 bits), and the tests
// hold the two against each other. `header` receives a header line's object.
LineKind read_line_nlohmann(std::string_view piece, LineFields& out, json* header = nullptr);

inline std::string_view strip_bom(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return text;
}

// Calls visit(piece, readable) for every line of the text (after the
// leading mark), `readable` counting the bytes after the piece, the text's
// own `padding` included.
template <class Visit>
void for_each_line(std::string_view text, std::size_t padding, Visit&& visit) {
  text = strip_bom(text);
  std::size_t pos = 0;
  while (pos <= text.size()) {
    const std::size_t nl = text.find('\n', pos);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    if (!visit(text.substr(pos, end - pos), text.size() - end + padding)) return;
    pos = end + 1;
  }
}

// A line of a log's bytes read as the same line of its text: when the bytes
// are not valid UTF-8 and `read` finds the line bad, it reads the line
// again with each invalid sequence replaced by U+FFFD, as reading the whole
// log as text would have. Valid lines, nearly all, are looked at once, by
// the JSON reader alone. `scratch` holds the replaced line.
template <class Read>
LineKind read_as_text(std::string_view piece, std::size_t readable, std::string& scratch, Read&& read) {
  const LineKind kind = read(piece, readable);
  if (kind != LineKind::bad || is_valid_utf8(piece)) return kind;
  scratch = utf8_lossy(std::string(piece));
  const std::size_t size = scratch.size();
  scratch.resize(size + kLinePadding, ' ');
  return read(std::string_view(scratch).substr(0, size), kLinePadding);
}

// Whether some header line announces a newer format. Only a line holding
// "cindral" or a \u escape can carry the key "cindral", so only those lines
// are looked at closely. The text may be a log's bytes as they are.
inline bool announces_newer_format(std::string_view text, std::size_t padding, LineParser& parser) {
  text = strip_bom(text);
  std::size_t pos = 0;
  LineFields unused;
  std::string scratch;
  while (pos < text.size()) {
    const std::size_t a = text.find("cindral", pos), b = text.find("\\u", pos);
    const std::size_t hit = std::min(a, b);
    if (hit == std::string_view::npos) return false;
    const std::size_t nl_before = text.rfind('\n', hit);
    const std::size_t start = nl_before == std::string_view::npos ? 0 : nl_before + 1;
    const std::size_t nl_after = text.find('\n', hit);
    const std::size_t end = nl_after == std::string_view::npos ? text.size() : nl_after;
    const auto read = [&](std::string_view line, std::size_t readable) { return parser.read(line, readable, unused); };
    if (read_as_text(text.substr(start, end - start), text.size() - end + padding, scratch, read) == LineKind::header &&
        parser.header_newer())
      return true;
    pos = end + 1;
  }
  return false;
}

}  // namespace cindral::detail
