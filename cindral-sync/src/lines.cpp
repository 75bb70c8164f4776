#include "lines.hpp"

#include <vector>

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
    out.t = m.t;
    if (m.has_f) {
      out.f.emplace(m.f);
    } else {
      out.f.reset();
    }
    out.v = to_json(m.v);
    return kind;
  }

  static void take_names(std::string_view r, const std::optional<std::string_view>& f, std::string_view t, RawLine& out,
                         std::string& arena) {
    out.t_at = arena.size();
    out.t_size = t.size();
    arena.append(t);
    out.r_at = arena.size();
    out.r_size = r.size();
    arena.append(r);
    out.has_f = f.has_value();
    out.f_at = arena.size();
    out.f_size = f ? f->size() : 0;
    if (f) arena.append(*f);
  }

  LineKind read_raw(std::string_view piece, std::size_t readable, RawLine& out, std::string& arena) {
    Members m;
    bool slow = false;
    const LineKind kind = scan(piece, readable, m, slow_fields, slow);
    if (kind != LineKind::entry) return kind;
    if (slow) {
      take_names(slow_fields.r, slow_fields.f, slow_fields.t.view(), out, arena);
      out.v.kind = ValueView::Kind::tree;
      out.v.tree = std::move(slow_fields.v);
      return kind;
    }
    take_names(m.r, m.has_f ? std::optional<std::string_view>(m.f) : std::nullopt, m.t.view(), out, arena);
    RawValue& v = out.v;
    switch (m.v.type()) {
      case dom::element_type::INT64: {
        const std::int64_t n = m.v.get_int64().value_unsafe();
        if (n >= 0) {
          v.kind = ValueView::Kind::nonnegative;
          v.u = static_cast<std::uint64_t>(n);
        } else {
          v.kind = ValueView::Kind::negative;
          v.i = n;
        }
        break;
      }
      case dom::element_type::UINT64:
        v.kind = ValueView::Kind::nonnegative;
        v.u = m.v.get_uint64().value_unsafe();
        break;
      case dom::element_type::DOUBLE:
        v.kind = ValueView::Kind::floating;
        v.d = m.v.get_double().value_unsafe();
        break;
      case dom::element_type::STRING: {
        const std::string_view text = m.v.get_string().value_unsafe();
        v.kind = ValueView::Kind::text;
        v.offset = arena.size();
        v.size = text.size();
        arena.append(text);
        break;
      }
      case dom::element_type::BOOL:
        v.kind = ValueView::Kind::boolean;
        v.b = m.v.get_bool().value_unsafe();
        break;
      case dom::element_type::NULL_VALUE: v.kind = ValueView::Kind::null; break;
      default:
        v.kind = ValueView::Kind::tree;
        v.tree = to_json(m.v);
        break;
    }
    return kind;
  }

  LineFields slow_fields;
};

LineParser::LineParser() : impl_(std::make_unique<Impl>()) {}
LineParser::~LineParser() = default;

LineKind LineParser::read(std::string_view piece, std::size_t readable, LineFields& out) {
  return impl_->read(piece, readable, out);
}

LineKind LineParser::read_raw(std::string_view piece, std::size_t readable, RawLine& out, std::string& arena) {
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
