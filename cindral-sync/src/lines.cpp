#include "lines.hpp"

#include <bit>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <simdjson.h>

namespace cindral::detail {

static_assert(kLinePadding == simdjson::SIMDJSON_PADDING);

namespace {

namespace dom = simdjson::dom;

// The value as nlohmann's reader would have made it: non-negative integers
// unsigned, negative ones signed, the last of repeated keys. The merge's
// tie-break compares the written text of values, so both readers must agree.
json to_json(dom::element e) {
  switch (e.type()) {
    case dom::element_type::OBJECT: {
      json out(json::value_t::object);
      auto& members = out.get_ref<json::object_t&>();
      for (const dom::key_value_pair kv : dom::object(e)) members.insert_or_assign(std::string(kv.key), to_json(kv.value));
      return out;
    }
    case dom::element_type::ARRAY: {
      json out(json::value_t::array);
      auto& items = out.get_ref<json::array_t&>();
      for (const dom::element item : dom::array(e)) items.push_back(to_json(item));
      return out;
    }
    case dom::element_type::INT64: {
      const std::int64_t n = e.get_int64().value_unsafe();
      return n >= 0 ? json(static_cast<std::uint64_t>(n)) : json(n);
    }
    case dom::element_type::UINT64: return json(e.get_uint64().value_unsafe());
    case dom::element_type::DOUBLE: return json(e.get_double().value_unsafe());
    case dom::element_type::STRING: return json(std::string(e.get_string().value_unsafe()));
    case dom::element_type::BOOL: return json(e.get_bool().value_unsafe());
    case dom::element_type::NULL_VALUE: break;
  }
  return json(nullptr);
}

// Nesting of arrays and objects, an empty one counting like any: the rule of
// kMaxJsonDepth, which the fast reader's own limit does not follow exactly
// (it does not count an empty container, but counts a scalar inside the
// deepest one). Stops once past `limit`.
int nesting(dom::element e, int limit) {
  int deepest = 0;
  if (e.is_array()) {
    if (limit > 0)
      for (const dom::element item : dom::array(e)) deepest = std::max(deepest, nesting(item, limit - 1));
  } else if (e.is_object()) {
    if (limit > 0)
      for (const dom::key_value_pair kv : dom::object(e)) deepest = std::max(deepest, nesting(kv.value, limit - 1));
  } else {
    return 0;
  }
  return deepest + 1;
}

// The length of the run of bytes from `at` that a JSON text holds as they
// are: up to the first '"', '\\' or control byte, or `size` when none comes
// before it; `high` tells whether a byte of the run is not ASCII. Sixteen
// (or eight) bytes at a time: the caller has that many readable bytes past
// `size`.
std::size_t plain_run(const char* at, std::size_t size, bool& high) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), control = _mm_set1_epi8(0x1F);
  unsigned seen = 0;
  for (std::size_t n = 0; n < size; n += 16) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + n));
    // A byte is a control byte when it is its own minimum with 0x1F.
    const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, quote), _mm_cmpeq_epi8(w, backslash)),
                                      _mm_cmpeq_epi8(_mm_min_epu8(w, control), w));
    const auto hit = static_cast<unsigned>(_mm_movemask_epi8(stop));
    const auto top = static_cast<unsigned>(_mm_movemask_epi8(w));
    if (hit != 0) {
      const auto k = static_cast<unsigned>(std::countr_zero(hit));
      high = (seen | (top & ((1U << k) - 1))) != 0;
      return std::min<std::size_t>(size, n + k);
    }
    seen |= top;
  }
  high = seen != 0;
  return size;
#else
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  const auto zero = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
  std::uint64_t seen = 0;
  for (std::size_t n = 0; n < size; n += 8) {
    std::uint64_t w;
    std::memcpy(&w, at + n, 8);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    // Bytes below 0x20, '"' and '\\'; a borrow marks bytes above a hit only.
    const std::uint64_t hit = ((w - kOnes * 0x20) & ~w & kHigh) | zero(w ^ (kOnes * '"')) | zero(w ^ (kOnes * '\\'));
    if (hit != 0) {
      const auto k = static_cast<unsigned>(std::countr_zero(hit)) >> 3;
      seen |= k == 0 ? 0 : w & (~std::uint64_t{0} >> (64 - 8 * k));
      high = (seen & kHigh) != 0;
      return std::min<std::size_t>(size, n + k);
    }
    seen |= w;
  }
  high = (seen & kHigh) != 0;
  return size;
#endif
}

// A value read by read_quick.
struct QuickValue {
  ValueView::Kind kind = ValueView::Kind::null;
  bool b = false;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  std::string_view text;
};

// A line as this program writes it, read without the JSON reader:
// {"r":..,["f":..,]"v":..,"t":..} in that order, no white space, texts
// without escapes, and a value that is such a text, an integer of at most
// 18 digits (no -0), true, false or null. Answers false for anything else,
// and for such a line that is no usable entry: the JSON reader takes those.
// `size` bytes from `p`, with kLinePadding readable bytes after them.
bool read_quick(const char* p, std::size_t size, std::string_view& r, std::string_view& f, bool& has_f,
                std::string_view& t, QuickValue& v) {
  const char* const end = p + size;
  const auto literal = [&](std::string_view s) {
    if (static_cast<std::size_t>(end - p) < s.size() || std::memcmp(p, s.data(), s.size()) != 0) return false;
    p += s.size();
    return true;
  };
  // After the opening quote: the text up to its closing one, skipped.
  const auto text = [&](std::string_view& out) {
    const auto left = static_cast<std::size_t>(end - p);
    bool high = false;
    const std::size_t run = plain_run(p, left, high);
    if (run == left || p[run] != '"') return false;
    out = std::string_view(p, run);
    p += run + 1;
    // Strict JSON is valid UTF-8; the JSON reader judges every other line.
    return !high || is_valid_utf8(out);
  };
  if (!literal(R"({"r":")") || !text(r) || r.empty()) return false;
  has_f = literal(R"(,"f":")");
  if (has_f && (!text(f) || f.empty())) return false;
  if (!literal(R"(,"v":)") || p == end) return false;
  if (*p == '"') {
    ++p;
    if (!text(v.text)) return false;
    v.kind = ValueView::Kind::text;
  } else if (*p == '-' || (*p >= '0' && *p <= '9')) {
    const bool negative = *p == '-';
    if (negative) ++p;
    std::uint64_t n = 0;
    const char* const first = p;
    if (p < end && *p == '0' && !negative) {
      ++p;
    } else if (p < end && *p >= '1' && *p <= '9') {
      for (; p < end && *p >= '0' && *p <= '9'; ++p) n = n * 10 + static_cast<std::uint64_t>(*p - '0');
      if (p - first > 18) return false;
    } else {
      return false;
    }
    if (negative) {
      v.kind = ValueView::Kind::negative;
      v.i = -static_cast<std::int64_t>(n);
    } else {
      v.kind = ValueView::Kind::nonnegative;
      v.u = n;
    }
  } else if (literal("null")) {
    v.kind = ValueView::Kind::null;
  } else if (literal("true")) {
    v.kind = ValueView::Kind::boolean;
    v.b = true;
  } else if (literal("false")) {
    v.kind = ValueView::Kind::boolean;
  } else {
    return false;
  }
  // A whole-record line carries null.
  if (!has_f && v.kind != ValueView::Kind::null) return false;
  if (!literal(R"(,"t":")") || !text(t) || !literal("}") || p != end) return false;
  // What StampText holds.
  return t.size() <= sizeof(StampText::data) && is_valid_stamp(t);
}

enum class Kind { absent, text, other };

// Reads one line as a record with nlohmann's SAX interface, without building
// the line's own object: only the value of "v" becomes a JSON tree. Members
// other than the four are parsed (the line must be valid JSON) and dropped;
// when a member repeats, the last one counts. Nesting deeper than
// kMaxJsonDepth stops the parse.
class SaxLine {
 public:
  using string_t = json::string_t;

  bool header = false;
  std::size_t members = 0;
  Kind r_kind = Kind::absent, f_kind = Kind::absent, t_kind = Kind::absent;
  bool v_present = false;
  std::string r, f;
  StampText t;
  json v;

  bool null() { return scalar(json(nullptr)); }
  bool boolean(bool b) { return scalar(json(b)); }
  bool number_integer(json::number_integer_t n) { return scalar(json(n)); }
  bool number_unsigned(json::number_unsigned_t n) { return scalar(json(n)); }
  bool number_float(json::number_float_t n, const string_t&) { return scalar(json(n)); }
  bool binary(json::binary_t&) { return false; }
  bool string(string_t& text) {
    if (depth_ == 1) {
      switch (top_) {
        case Top::r: return take(r, r_kind, text);
        case Top::f: return take(f, f_kind, text);
        case Top::t:
          t.assign(text);
          t_kind = Kind::text;
          return true;
        default: break;
      }
    }
    return scalar(json(std::move(text)));
  }

  bool start_object(std::size_t) { return open(json::value_t::object); }
  bool start_array(std::size_t) { return open(json::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& name) {
    if (depth_ == 1) {
      ++members;
      top_ = name == "r" ? Top::r : name == "f" ? Top::f : name == "v" ? Top::v : name == "t" ? Top::t
             : name == "cindral" ? Top::cindral : Top::other;
    } else if (building_) {
      slot_ = &(*stack_.back())[std::move(name)];
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  enum class Top { none, r, f, v, t, cindral, other };

  bool take(std::string& into, Kind& kind, string_t& text) {
    into = std::move(text);
    kind = Kind::text;
    return true;
  }

  // A member's value that is not a text.
  void mark_top() {
    switch (top_) {
      case Top::r: r_kind = Kind::other; break;
      case Top::f: f_kind = Kind::other; break;
      case Top::t: t_kind = Kind::other; break;
      case Top::cindral: header = true; break;
      default: break;
    }
  }

  bool scalar(json&& value) {
    if (depth_ == 0) return false;  // the line is not an object
    if (depth_ == 1) {
      if (top_ == Top::v) {
        v = std::move(value);
        v_present = true;
      } else {
        mark_top();
      }
      return true;
    }
    if (building_) place(std::move(value));
    return true;
  }

  json* place(json&& value) {
    json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    *slot_ = std::move(value);
    return slot_;
  }

  bool open(json::value_t type) {
    if (depth_ == 0) {
      if (type != json::value_t::object) return false;
    } else if (depth_ == 1) {
      if (top_ == Top::v) {
        v = json(type);
        v_present = true;
        building_ = true;
        stack_.assign(1, &v);
      } else {
        mark_top();
      }
    } else if (building_) {
      stack_.push_back(place(json(type)));
    }
    return ++depth_ <= kMaxJsonDepth;
  }

  bool close() {
    --depth_;
    if (building_) {
      stack_.pop_back();
      building_ = !stack_.empty();
    }
    return true;
  }

  int depth_ = 0;
  Top top_ = Top::none;
  bool building_ = false;
  std::vector<json*> stack_;
  json* slot_ = nullptr;
};

json quick_json(const QuickValue& q) {
  switch (q.kind) {
    case ValueView::Kind::boolean: return json(q.b);
    case ValueView::Kind::negative: return json(q.i);
    case ValueView::Kind::nonnegative: return json(q.u);
    case ValueView::Kind::text: return json(std::string(q.text));
    default: return json(nullptr);
  }
}

// The record rules, on the members as read.
LineKind take_record(Kind r_kind, std::string_view r, Kind f_kind, std::string_view f, Kind t_kind,
                     const StampText& t, bool v_present, bool v_null) {
  const bool ok = r_kind == Kind::text && !r.empty() && (f_kind == Kind::absent || (f_kind == Kind::text && !f.empty())) &&
                  v_present && t_kind == Kind::text && t.valid() && (f_kind != Kind::absent || v_null);
  return ok ? LineKind::entry : LineKind::bad;
}

bool strip_line(std::string_view& piece) {
  if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
  return !is_blank(piece);
}

}  // namespace

LineKind read_line_nlohmann(std::string_view piece, LineFields& out, json* header) {
  if (!strip_line(piece)) return LineKind::skip;
  // The reader would skip a byte-order mark, and it takes a NUL byte for the
  // end of the text; strict JSON has neither.
  if (piece.starts_with("\xEF\xBB\xBF") || piece.find('\0') != std::string_view::npos) return LineKind::bad;
  SaxLine line;
  if (!json::sax_parse(piece.begin(), piece.end(), &line) || line.members == 0) return LineKind::bad;
  if (line.header) {
    if (header != nullptr) *header = parse_strict(piece);
    return LineKind::header;
  }
  const LineKind kind = take_record(line.r_kind, line.r, line.f_kind, line.f, line.t_kind, line.t, line.v_present,
                                    line.v.is_null());
  if (kind != LineKind::entry) return kind;
  out.r = std::move(line.r);
  out.t = line.t;
  if (line.f_kind == Kind::text) {
    out.f = std::move(line.f);
  } else {
    out.f.reset();
  }
  out.v = std::move(line.v);
  return LineKind::entry;
}

struct LineParser::Impl {
  dom::parser parser;
  dom::element root;
  std::string copy;              // a line without room after it, padded
  std::optional<json> fallback;  // a header line that nlohmann's reader took

  // What a record line holds, still in the reader's buffers.
  struct Members {
    std::string_view r, f;
    bool has_f = false;
    StampText t;
    dom::element v;
    // Read without the JSON reader: the stamp and the value are here, not
    // in `t` and `v`.
    bool quick = false;
    std::string_view quick_t;
    QuickValue q;
  };

  Impl() {
    // Room for ordinary lines from the start; longer ones grow it.
    // A level more than the limit: the exact count is ours (see nesting).
    if (parser.allocate(4096, kMaxJsonDepth + 1) != simdjson::SUCCESS) throw std::bad_alloc();
  }

  // The line's kind; for an entry, its members in `m`, or (for the few
  // lines only nlohmann's reader takes) the whole entry in `slow`.
  LineKind scan(std::string_view piece, std::size_t readable, Members& m, LineFields& slow, bool& took_slow) {
    fallback.reset();
    took_slow = false;
    if (!piece.empty() && piece.back() == '\r') {
      piece.remove_suffix(1);
      ++readable;
    }
    if (is_blank(piece)) return LineKind::skip;
    // Strict JSON has no byte-order mark.
    if (piece.starts_with("\xEF\xBB\xBF")) return LineKind::bad;
    const char* data = piece.data();
    if (readable < kLinePadding) {
      copy.assign(piece);
      copy.resize(piece.size() + kLinePadding, ' ');
      data = copy.data();
    }
    // Nearly every line is as the writer made it.
    m.quick = read_quick(data, piece.size(), m.r, m.f, m.has_f, m.quick_t, m.q);
    if (m.quick) return LineKind::entry;
    const auto error = parser.parse(reinterpret_cast<const std::uint8_t*>(data), piece.size(), false).get(root);
    if (error == simdjson::NUMBER_ERROR) {
      // Integers beyond 64 bits are JSON all the same: nlohmann's reader
      // takes them as floating point, and so did every earlier reader.
      json header;
      const LineKind kind = read_line_nlohmann(piece, slow, &header);
      if (kind == LineKind::header) fallback = std::move(header);
      took_slow = kind == LineKind::entry;
      return kind;
    }
    if (error || !root.is_object()) return LineKind::bad;
    // Each level takes two bytes at least: a shorter line cannot be too deep.
    if (piece.size() >= 2 * kMaxJsonDepth && nesting(root, kMaxJsonDepth) > kMaxJsonDepth) return LineKind::bad;

    std::size_t members = 0;
    bool is_header = false, v_present = false;
    Kind r_kind = Kind::absent, f_kind = Kind::absent, t_kind = Kind::absent;
    std::string_view t;
    const auto text_of = [](dom::element value, std::string_view& into) {
      if (!value.is_string()) return Kind::other;
      into = value.get_string().value_unsafe();
      return Kind::text;
    };
    for (const dom::key_value_pair kv : dom::object(root)) {
      ++members;
      const std::string_view key = kv.key;
      if (key.size() == 1) {
        switch (key[0]) {
          case 'r': r_kind = text_of(kv.value, m.r); break;
          case 'f': f_kind = text_of(kv.value, m.f); break;
          case 't': t_kind = text_of(kv.value, t); break;
          case 'v':
            m.v = kv.value;
            v_present = true;
            break;
          default: break;
        }
      } else if (key == "cindral") {
        is_header = true;
      }
    }
    if (members == 0) return LineKind::bad;
    if (is_header) return LineKind::header;
    m.t = StampText{};
    if (t_kind == Kind::text) m.t.assign(t);
    m.has_f = f_kind == Kind::text;
    return take_record(r_kind, m.r, f_kind, m.f, t_kind, m.t, v_present, v_present && m.v.is_null());
  }

  LineKind read(std::string_view piece, std::size_t readable, LineFields& out) {
    Members m;
    bool slow = false;
    const LineKind kind = scan(piece, readable, m, out, slow);
    if (kind != LineKind::entry || slow) return kind;
    out.r.assign(m.r);
    if (m.quick) {
      out.t.assign(m.quick_t);
    } else {
      out.t = m.t;
    }
    if (m.has_f) {
      out.f.emplace(m.f);
    } else {
      out.f.reset();
    }
    out.v = m.quick ? quick_json(m.q) : to_json(m.v);
    return kind;
  }

  // The line's texts go to the arena together, once the value is known.
  struct Texts {
    std::string_view t, r, f, text;
  };

  static Texts take_names(std::string_view r, const std::optional<std::string_view>& f, std::string_view t,
                          RawLine& out) {
    out.t_size = static_cast<std::uint8_t>(t.size());
    out.r_size = r.size();
    out.has_f = f.has_value();
    out.f_size = f ? f->size() : 0;
    out.text_size = 0;
    out.hash = Merger::hash_of(r);
    return {t, r, f ? *f : std::string_view(), {}};
  }

  static void take_tree(json&& value, RawLine& out, RawArena& arena) {
    out.kind = ValueView::Kind::tree;
    out.n.tree = arena.trees.size();
    arena.trees.push_back(std::move(value));
  }

  static void take_text(std::string_view text, RawLine& out, Texts& texts) {
    out.kind = ValueView::Kind::text;
    out.text_size = text.size();
    texts.text = text;
  }

  LineKind read_raw(std::string_view piece, std::size_t readable, RawLine& out, RawArena& arena) {
    Members m;
    bool slow = false;
    const LineKind kind = scan(piece, readable, m, slow_fields, slow);
    if (kind != LineKind::entry) return kind;
    if (slow) {
      const Texts texts = take_names(slow_fields.r, slow_fields.f, slow_fields.t.view(), out);
      take_tree(std::move(slow_fields.v), out, arena);
      out.at = arena.append_all({texts.t, texts.r, texts.f});
      return kind;
    }
    Texts texts = take_names(m.r, m.has_f ? std::optional<std::string_view>(m.f) : std::nullopt,
                             m.quick ? m.quick_t : m.t.view(), out);
    if (m.quick) {
      out.kind = m.q.kind;
      switch (m.q.kind) {
        case ValueView::Kind::boolean: out.n.b = m.q.b; break;
        case ValueView::Kind::negative: out.n.i = m.q.i; break;
        case ValueView::Kind::nonnegative: out.n.u = m.q.u; break;
        case ValueView::Kind::text: take_text(m.q.text, out, texts); break;
        default: break;
      }
      // The line as it is, from the id to the stamp's end; the quick reader
      // took the bytes between (see RawLine), and the line has its padding.
      const char* first = m.r.data();
      const std::size_t span = static_cast<std::size_t>(m.quick_t.data() - first) + m.quick_t.size();
      if (span <= 0xFFFFFFFFU) {
        out.spread = true;
        out.t_at = static_cast<std::uint32_t>(m.quick_t.data() - first);
        out.at = arena.stream_span(first, span);
        return kind;
      }
      out.at = arena.append_all({texts.t, texts.r, texts.f, texts.text});
      return kind;
    }
    switch (m.v.type()) {
      case dom::element_type::INT64: {
        const std::int64_t n = m.v.get_int64().value_unsafe();
        if (n >= 0) {
          out.kind = ValueView::Kind::nonnegative;
          out.n.u = static_cast<std::uint64_t>(n);
        } else {
          out.kind = ValueView::Kind::negative;
          out.n.i = n;
        }
        break;
      }
      case dom::element_type::UINT64:
        out.kind = ValueView::Kind::nonnegative;
        out.n.u = m.v.get_uint64().value_unsafe();
        break;
      case dom::element_type::DOUBLE:
        out.kind = ValueView::Kind::floating;
        out.n.d = m.v.get_double().value_unsafe();
        break;
      case dom::element_type::STRING: take_text(m.v.get_string().value_unsafe(), out, texts); break;
      case dom::element_type::BOOL:
        out.kind = ValueView::Kind::boolean;
        out.n.b = m.v.get_bool().value_unsafe();
        break;
      case dom::element_type::NULL_VALUE: out.kind = ValueView::Kind::null; break;
      default: take_tree(to_json(m.v), out, arena); break;
    }
    out.at = arena.append_all({texts.t, texts.r, texts.f, texts.text});
    return kind;
  }

  LineFields slow_fields;
};

LineParser::LineParser() : impl_(std::make_unique<Impl>()) {}
LineParser::~LineParser() = default;

LineKind LineParser::read(std::string_view piece, std::size_t readable, LineFields& out) {
  return impl_->read(piece, readable, out);
}

LineKind LineParser::read_raw(std::string_view piece, std::size_t readable, RawLine& out, RawArena& arena) {
  return impl_->read_raw(piece, readable, out, arena);
}

json LineParser::header() const { return impl_->fallback ? *impl_->fallback : to_json(impl_->root); }

bool LineParser::header_newer() const {
  if (impl_->fallback) return announces_newer(*impl_->fallback);
  // The last "v" counts, as in the object a header line becomes.
  std::optional<dom::element> v;
  for (const dom::key_value_pair kv : dom::object(impl_->root)) {
    if (kv.key == "v") v = kv.value;
  }
  if (!v) return false;
  switch (v->type()) {
    case dom::element_type::INT64: return v->get_int64().value_unsafe() > 1;
    case dom::element_type::UINT64: return true;  // beyond the signed range
    case dom::element_type::DOUBLE: {
      const double d = v->get_double().value_unsafe();
      return std::isfinite(d) && std::floor(d) == d && d > 1;
    }
    default: return false;
  }
}

}  // namespace cindral::detail
