// The log line reader on simdjson against the same rules on nlohmann's
// reader: over every line of the fuzz corpus and of the test fixtures, over
// the JSON values found in them put into record lines, and over a table of
// lines that sit on the edges of JSON.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cindral/merge.hpp"
#include "lines.hpp"
#include "support/skip.hpp"
#include "test_util.hpp"

namespace cindral::detail {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kT = "2024-05-01T10:00:00.000Z/0000/phone-4kq2";

// The kinds of a value's nodes in order; the two integer kinds are one, as
// they print and compare alike.
void kinds(const json& v, std::string& out) {
  switch (v.type()) {
    case json::value_t::object:
      out += '{';
      for (const auto& [key, item] : v.items()) {
        out += key;
        kinds(item, out);
      }
      out += '}';
      break;
    case json::value_t::array:
      out += '[';
      for (const auto& item : v) kinds(item, out);
      out += ']';
      break;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: out += 'i'; break;
    case json::value_t::number_float: out += 'd'; break;
    default: out += static_cast<char>('a' + static_cast<int>(v.type())); break;
  }
}

// What a reader made of one line.
struct Verdict {
  LineKind kind = LineKind::skip;
  std::string r, t, v, v_kinds, header;
  std::optional<std::string> f;
  bool newer = false;
  bool operator==(const Verdict&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Verdict& v) {
  static const char* const names[] = {"skip", "bad", "header", "entry"};
  os << names[static_cast<int>(v.kind)];
  if (v.kind == LineKind::entry) os << " r=" << v.r << " f=" << v.f.value_or("(none)") << " t=" << v.t << " v=" << v.v;
  if (v.kind == LineKind::header) os << " " << v.header << (v.newer ? " newer" : "");
  return os;
}

Verdict entry_verdict(LineKind kind, LineFields& out) {
  Verdict v;
  v.kind = kind;
  if (kind == LineKind::entry) {
    v.r = out.r;
    v.f = out.f;
    v.t = std::string(out.t.view());
    v.v = canonical_json(out.v);
    kinds(out.v, v.v_kinds);
  }
  return v;
}

Verdict fast(LineParser& parser, std::string_view piece, std::size_t readable) {
  LineFields out;
  Verdict v = entry_verdict(parser.read(piece, readable, out), out);
  if (v.kind == LineKind::header) {
    v.header = canonical_json(parser.header());
    v.newer = parser.header_newer();
  }
  return v;
}

Verdict reference(std::string_view piece) {
  LineFields out;
  json header;
  Verdict v = entry_verdict(read_line_nlohmann(piece, out, &header), out);
  if (v.kind == LineKind::header) {
    v.header = canonical_json(header);
    v.newer = announces_newer(header);
  }
  return v;
}

// The raw read the merge takes its lines from: the members as the batch
// hands them on (from the arena, in whichever layout the line got), after
// earlier lines in the same arena.
Verdict raw(LineParser& parser, RawArena& arena, std::string_view piece, std::size_t readable) {
  RawLine line;
  Verdict v;
  v.kind = parser.read_raw(piece, readable, line, arena);
  if (v.kind == LineKind::header) {
    v.header = canonical_json(parser.header());
    v.newer = parser.header_newer();
  }
  if (v.kind != LineKind::entry) return v;
  v.r = std::string(line.r(arena));
  if (const auto f = line.f(arena)) v.f = std::string(*f);
  v.t = std::string(line.t(arena));
  const json value = json_of(line.view(arena));
  v.v = canonical_json(value);
  kinds(value, v.v_kinds);
  return v;
}

// Both readers over every line of the text; the fast one both in place (with
// the text's bytes after each line) and on each line alone, and its raw read
// in place.
std::size_t compare_lines(LineParser& parser, const std::string& name, std::string text) {
  std::size_t lines = 0;
  RawArena arena;
  text.reserve(text.size() + kLinePadding);
  for_each_line(text, kLinePadding, [&](std::string_view piece, std::size_t readable) {
    ++lines;
    const Verdict expected = reference(piece);
    EXPECT_EQ(fast(parser, piece, readable), expected) << name << " line " << lines << ": " << piece.substr(0, 200);
    EXPECT_EQ(fast(parser, piece, 0), expected) << name << " line " << lines;
    // A batch's arena holds many lines; start afresh now and then.
    if (lines % 64 == 0) arena.clear();
    EXPECT_EQ(raw(parser, arena, piece, readable), expected) << name << " line " << lines << " read raw";
    return true;
  });
  return lines;
}

std::string record_with(std::string_view value) {
  return fmt::format(R"({{"r":"a","f":"g","v":{},"t":"{}"}})", value, kT);
}

std::vector<fs::path> files_under(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) out.push_back(entry.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<fs::path> sources() {
  std::vector<fs::path> dirs = {CINDRAL_FUZZ_CORPUS, QLR_TEST_FIXTURES, QLR_YT_FIXTURES};
  // The captures of real answers sit beside the repository; CI always has them.
  if (fs::is_directory(QLR_SHARED_FIXTURES)) {
    dirs.emplace_back(QLR_SHARED_FIXTURES);
  } else if (qlr::test::under_ci()) {
    ADD_FAILURE() << "no shared fixtures at " << QLR_SHARED_FIXTURES;
  }
  std::vector<fs::path> files;
  for (const auto& dir : dirs) {
    EXPECT_TRUE(fs::is_directory(dir)) << dir;
    if (!fs::is_directory(dir)) continue;
    for (auto& f : files_under(dir)) files.push_back(std::move(f));
  }
  return files;
}

TEST(LineReaders, AgreeOnEveryLineOfTheCorpusAndFixtures) {
  LineParser parser;
  std::size_t lines = 0;
  for (const auto& file : sources()) lines += compare_lines(parser, file.filename().string(), test::get_file(file));
  EXPECT_GT(lines, 500u);
}

TEST(LineReaders, AgreeOnTheValuesFoundInTheCorpusAndFixtures) {
  // Every line that is a JSON value, and every file that is one, as the "v"
  // of a record line, its numbers and escapes as written.
  LineParser parser;
  std::size_t values = 0;
  std::string lines;
  for (const auto& file : sources()) {
    std::string text = test::get_file(file);
    for_each_line(text, 0, [&](std::string_view piece, std::size_t) {
      if (!parse_strict(piece).is_discarded()) {
        lines += record_with(piece) + "\n";
        ++values;
      }
      return true;
    });
    if (!parse_strict(text).is_discarded()) {
      std::replace(text.begin(), text.end(), '\n', ' ');
      std::replace(text.begin(), text.end(), '\r', ' ');
      lines += record_with(text) + "\n";
      ++values;
    }
  }
  compare_lines(parser, "values", lines);
  EXPECT_GT(values, 100u);
}

TEST(LineReaders, AgreeOnWrittenLinesCutAndChangedAtEveryByte) {
  // Lines as the writer makes them, which the reader takes without the JSON
  // reader, cut at every byte, and with each byte replaced by (and each
  // place given) bytes that change what such a line is.
  const std::string t(kT);
  const std::vector<std::string> written = {
      record_with(R"("Track 1 - Artist 2")"), record_with("123456789012345678"), record_with("99999999999999999999"),
      record_with("-42"), record_with("0"), record_with("true"), record_with("false"), record_with("null"),
      record_with("\"caf\xC3\xA9 \xF0\x9F\x98\x80\""), record_with("\"\""), R"({"r":"n000001","v":null,"t":")" + t + "\"}",
  };
  const std::string bytes = std::string("\"\\\x1f\x7f\x80\xC3 ,:}{0-1.eEnx\r", 20) + '\0';
  std::string text;
  for (const std::string& line : written) {
    text += line + "\n";
    for (std::size_t at = 0; at <= line.size(); ++at) {
      text += line.substr(0, at) + "\n";
      for (const char b : bytes) {
        if (at < line.size()) {
          std::string changed = line;
          changed[at] = b;
          text += changed + "\n";
        }
        text += line.substr(0, at) + b + line.substr(at) + "\n";
      }
    }
  }
  LineParser parser;
  EXPECT_GT(compare_lines(parser, "written lines", text), 10'000u);
}

TEST(LineReaders, AgreeOnTheEdgesOfJson) {
  const std::vector<std::string> values = {
      "0", "-0", "-0.0", "0.0", "1", "-1", "1.0", "1E2", "1e+2", "1e-2", "0.1", "1.5e-320", "4.9e-324", "2e-324",
      "2.4703282292062328e-324", "1.7976931348623157e308", "1.7976931348623159e308", "1e400", "-1e400", "1e-400",
      "-1e-400", "9223372036854775807", "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
      "18446744073709551615", "18446744073709551616", "123456789012345678901234567890", "-123456789012345678901234567890",
      "1.00000000000000011102230246251565404236316680908203125", "0.30000000000000004", "01", "1.", ".5", "-", "+1",
      "1e", "0x10", "NaN", "Infinity", "[1,18446744073709551616,{\"a\":1e400}]", "[1,18446744073709551616,[2.5]]",
      R"("\u0000")", R"("\ud800")", R"("\udc00")", R"("\ud83d\ude00")", R"("\uD83D\uDE00")", R"("\x")", R"("é")",
      "\"a\tb\"", "\"\x7f\"", "\"\xC3\"", "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"", "\"\xEF\xBF\xBE\"", "true",
      "tru", "truex", "null", "nul", "[true false]", "[1,]", R"({"a":1,})", R"({"a":1,"a":{"b":2},"a":[3]})",
      R"({"":1})", "{}", "[]", "[[]]",
  };
  std::vector<std::string> lines;
  for (const auto& v : values) lines.push_back(record_with(v));
  const std::string head = R"({"cindral":"log","v":)";
  for (const char* v : {"1", "2", "2.0", "2.5", "\"2\"", "18446744073709551616", "1e400", "-3", "1,\"v\":2", "2,\"v\":1"})
    lines.push_back(head + v + "}");
  const std::string good = record_with("1");
  for (const std::string& tail : {std::string(1, '\0'), std::string("\0junk", 5), std::string(" \0", 2), std::string("\r"),
                                  std::string("\r\r"), std::string("\f"), std::string("\v"), std::string("\x1e"),
                                  std::string(" x"), std::string("{}"), std::string(" ]")}) {
    lines.push_back(good + tail);
    lines.push_back(head + "2}" + tail);
  }
  lines.push_back(R"({"r":"a","r":5,"f":"g","v":1,"t":")" + std::string(kT) + "\"}");
  lines.push_back(R"({"r":5,"r":"a","f":"g","v":1,"v":null,"t":")" + std::string(kT) + "\"}");
  lines.push_back(R"({"r":"a","v":1,"t":")" + std::string(kT) + R"(","v":null})");
  lines.push_back(R"({"r":"a","f":"g","v":1,"t":5,"t":")" + std::string(kT) + "\"}");
  lines.push_back(R"({"r":"a","f":"g","v":1,"t":")" + std::string(kT) + std::string(80, 'x') + "\"}");
  for (int depth : {126, 127, 128, 129}) {
    lines.push_back(record_with(std::string(depth, '[') + std::string(depth, ']')));
    // A value inside the deepest level, an integer beyond 64 bits (the other reader's) too.
    for (const char* inside : {"1", "\"x\"", "{}", "18446744073709551616"})
      lines.push_back(record_with(std::string(depth, '[') + inside + std::string(depth, ']')));
    lines.push_back(R"({"r":"a","f":"g","v":1,"t":")" + std::string(kT) + R"(","x":)" + std::string(depth, '[') + "1" +
                    std::string(depth, ']') + "}");
  }
  lines.push_back(R"({"r":"a","f":"g","t":")" + std::string(kT) + R"(","v":)" + std::string(127, '{') + "}");

  LineParser parser;
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  EXPECT_EQ(compare_lines(parser, "edges", text), lines.size() + 1);

  // What the two agree on, for the lines that matter most.
  const auto verdict = [&](const std::string& line) { return fast(parser, line, 0); };
  EXPECT_EQ(verdict(record_with("18446744073709551616")).v, "1.8446744073709552e+19");
  EXPECT_EQ(verdict(record_with("-0")).v, "0");
  EXPECT_EQ(verdict(record_with("-0.0")).v, "-0.0");
  EXPECT_EQ(verdict(record_with("1E2")).v, "100.0");
  EXPECT_EQ(verdict(record_with("[1,1.0]")).v_kinds, "[id]");
  EXPECT_EQ(verdict(record_with(R"({"a":1,"a":{"b":2}})")).v, R"({"a":{"b":2}})");
  EXPECT_EQ(verdict(good + std::string("\0junk", 5)).kind, LineKind::bad);
  EXPECT_EQ(verdict(head + "2}" + std::string(1, '\0')).kind, LineKind::bad);
  EXPECT_TRUE(verdict(head + "18446744073709551616}").newer);
  EXPECT_TRUE(verdict(head + "1,\"v\":2}").newer);
  EXPECT_FALSE(verdict(head + "2,\"v\":1}").newer);
  EXPECT_EQ(verdict(record_with(std::string(127, '[') + std::string(127, ']'))).kind, LineKind::entry);
  EXPECT_EQ(verdict(record_with(std::string(128, '[') + std::string(128, ']'))).kind, LineKind::bad);
}

}  // namespace
}  // namespace cindral::detail
