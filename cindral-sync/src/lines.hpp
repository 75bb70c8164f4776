#pragma once

// Reading the lines of a log, shared by parse_log and the streaming read of
// read_dataset (not part of the store's interface).

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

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

// Reads one line as a record without building the line's own object: only
// the value of "v" becomes a JSON tree. Members other than the four are
// parsed (the line must be valid JSON) and dropped; when a member repeats,
// the last one counts. Nesting deeper than kMaxJsonDepth stops the parse.
class LineReader {
 public:
  using string_t = json::string_t;
  enum class Kind { absent, text, other };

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

// Classifies one line (without its "\n"); fills `out` for an entry.
inline LineKind read_line(std::string_view piece, LineFields& out) {
  if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
  if (is_blank(piece)) return LineKind::skip;
  // The reader would skip a byte-order mark; strict JSON has none.
  if (piece.starts_with("\xEF\xBB\xBF")) return LineKind::bad;
  LineReader line;
  if (!json::sax_parse(piece.begin(), piece.end(), &line) || line.members == 0) return LineKind::bad;
  if (line.header) return LineKind::header;
  using Kind = LineReader::Kind;
  const bool ok = line.r_kind == Kind::text && !line.r.empty() &&
                  (line.f_kind == Kind::absent || (line.f_kind == Kind::text && !line.f.empty())) &&
                  line.v_present && line.t_kind == Kind::text && line.t.valid() &&
                  (line.f_kind != Kind::absent || line.v.is_null());
  if (!ok) return LineKind::bad;
  out.r = std::move(line.r);
  out.t = std::move(line.t);
  if (line.f_kind == Kind::text) {
    out.f = std::move(line.f);
  } else {
    out.f.reset();
  }
  out.v = std::move(line.v);
  return LineKind::entry;
}

inline std::string_view strip_bom(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return text;
}

// Calls visit(piece) for every line of the text (after the leading mark).
template <class Visit>
void for_each_line(std::string_view text, Visit&& visit) {
  text = strip_bom(text);
  std::size_t pos = 0;
  while (pos <= text.size()) {
    const std::size_t nl = text.find('\n', pos);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    if (!visit(text.substr(pos, end - pos))) return;
    pos = end + 1;
  }
}

// Whether some header line announces a newer format. Only a line holding
// "cindral" or a \u escape can carry the key "cindral", so only those lines
// are looked at closely.
inline bool announces_newer_format(std::string_view text) {
  text = strip_bom(text);
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t a = text.find("cindral", pos), b = text.find("\\u", pos);
    const std::size_t hit = std::min(a, b);
    if (hit == std::string_view::npos) return false;
    const std::size_t nl_before = text.rfind('\n', hit);
    const std::size_t start = nl_before == std::string_view::npos ? 0 : nl_before + 1;
    const std::size_t nl_after = text.find('\n', hit);
    const std::size_t end = nl_after == std::string_view::npos ? text.size() : nl_after;
    LineFields unused;
    std::string_view piece = text.substr(start, end - start);
    if (read_line(piece, unused) == LineKind::header) {
      if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
      if (announces_newer(parse_strict(piece))) return true;
    }
    pos = end + 1;
  }
  return false;
}

}  // namespace cindral::detail
