// The log line reader on simdjson and the same rules on nlohmann's reader
// make the same thing of every line of any bytes: the same kind of line, the
// same members, the same values to the byte of their written text; the raw
// read the merge takes its lines from as well.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cindral/merge.hpp"
#include "lines.hpp"

namespace {

using namespace cindral;
using namespace cindral::detail;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "readers disagree: %s\n", what);
    std::abort();
  }
}

void compare(LineParser& parser, std::string_view piece, std::size_t readable) {
  LineFields fast, slow;
  json header;
  const LineKind a = parser.read(piece, readable, fast);
  const LineKind b = read_line_nlohmann(piece, slow, &header);
  check(a == b, "kind of line");
  if (a == LineKind::entry) {
    check(fast.r == slow.r && fast.f == slow.f && fast.t.view() == slow.t.view(), "members");
    check(canonical_json(fast.v) == canonical_json(slow.v) && fast.v == slow.v, "value");
  } else if (a == LineKind::header) {
    check(canonical_json(parser.header()) == canonical_json(header), "header");
    check(parser.header_newer() == announces_newer(header), "newer format");
  }
  // The raw read, as the merge takes it from the batch's arena.
  static RawArena arena;
  if (arena.size() > (1 << 20)) arena.clear();
  RawLine line;
  check(parser.read_raw(piece, readable, line, arena) == a, "kind of line, read raw");
  if (a != LineKind::entry) return;
  check(line.r(arena) == slow.r && line.f(arena) == slow.f && line.t(arena) == slow.t.view(), "members, read raw");
  const json value = json_of(line.view(arena));
  check(canonical_json(value) == canonical_json(slow.v) && value == slow.v, "value, read raw");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static LineParser parser;
  std::string text(reinterpret_cast<const char*>(data), size);
  text.reserve(text.size() + kLinePadding);
  for_each_line(text, kLinePadding, [&](std::string_view piece, std::size_t readable) {
    compare(parser, piece, readable);
    compare(parser, piece, 0);
    return true;
  });
  return 0;
}
