/*
 * Checks the log format and the file helpers under it by fixed examples. Text goes through
 * parse_log into entries, a count of bad lines and an optional header, and lines built by
 * record_line are fed back through parse_log to show that nothing changes on the way. The dataset
 * tests map ids to names and folders, pick the log files in a folder and sum them up in a
 * signature. Tests that touch the disk work in their own TempDir, so they share no state and can
 * run in any order. Several expected error texts carry Linux error numbers.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "cindral/store.hpp"
#include "test_util.hpp"

namespace cindral {
namespace {

using nlohmann::json;
using test::get_file;
using test::put_file;
using test::TempDir;

// A valid stamp of 40 bytes: 24 for the time, a slash, four digits, a slash, then the 10 bytes of
// the device part.
constexpr std::string_view kT = "2024-05-01T10:00:00.000Z/0000/phone-4kq2";

// Builds one record line without its line end. v is pasted in as raw JSON, so a text value must
// bring its own quotes, while r, f and t are quoted here but not escaped and must hold no quote or
// backslash. f is always written, so rows about a missing or null f spell out their JSON by hand.
std::string rec(std::string_view r, std::string_view f, std::string_view v, std::string_view t = kT) {
  return fmt::format(R"({{"r":"{}","f":"{}","v":{},"t":"{}"}})", r, f, v, t);
}

// Ends every copy with a line feed, so text added after the result starts on a new line. A count
// of zero gives an empty string.
std::string repeat(std::string_view line, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += line;
    out += '\n';
  }
  return out;
}

// One row of the parse table: an input and the four results expected from it. The rows are filled
// by position, so the order of the fields matters.
struct ParseCase {
  const char* name;
  // A std::string rather than a C string, because some rows hold NUL bytes. Those pieces are built
  // with an explicit length, such as 5 for a NUL and "junk", since a C string would end at the
  // NUL.
  std::string text;
  // Lines accepted as records. Stays 0 when the log is newer, even if 100 good lines came before
  // the newer header.
  std::size_t entries;
  // Lines refused one by one without stopping the parse. Blank lines and headers don't count, and
  // a newer log reports 0 even after a line that isn't JSON.
  std::size_t bad;
  // Set by a header whose v is a whole number above 1. 2, 3 and 2.0 count, but 2.5 and the text
  // "2" don't. The line must be good as a whole: with junk behind the closing brace it is just one
  // bad line.
  bool newer;
  // Whether a header was found. An object with a cindral member counts as one whatever that member
  // holds, even if it also has all the members of a record.
  bool header;
};

TEST(ParseLog, Table) {
  const std::string good = rec("a", "name", R"("x")");
  // The record's own object is a level too, so 127 arrays inside v make 128 levels in all, the
  // deepest that is accepted.
  const std::string deep_ok = fmt::format(R"({{"r":"a","f":"g","v":{}{},"t":"{}"}})", std::string(127, '['),
                                          std::string(127, ']'), kT);
  // One array more than the accepted text, 129 levels with the record's object, which makes the
  // line bad.
  const std::string deep_bad = fmt::format(R"({{"r":"a","f":"g","v":{}{},"t":"{}"}})", std::string(128, '['),
                                           std::string(128, ']'), kT);
  const std::string header = R"({"cindral":"log","v":1,"ds":"qlr.library","dev":"phone-4kq2"})";
  // The rows go from line splitting to record members, stamps, versions, nesting and damaged ends.
  // Where a good line stands beside a damaged one, the counts show that the damage stays in its
  // own line: three good lines and a torn fourth give 3 entries and 1 bad.
  const std::vector<ParseCase> cases = {
      {"empty text", "", 0, 0, false, false},
      {"header and one line", header + "\n" + good + "\n", 1, 0, false, true},
      {"crlf like lf, last line unterminated", good + "\r\n" + good + "\r\n" + good, 3, 0, false, false},
      {"bom at start ignored", "\xEF\xBB\xBF" + good + "\n", 1, 0, false, false},
      {"bom on a later line is bad", good + "\n\xEF\xBB\xBF" + good + "\n", 1, 1, false, false},
      {"blank, tab, empty and lone cr lines skipped", good + "\n   \n\t \t\n\n\r\n" + good + "\n", 2, 0, false, false},
      {"bad shapes", "{}\n[1]\n5\n\"text\"\nnot json\n{\"r\":\n", 0, 6, false, false},
      {"white space around the value", "  " + good + " \t\n", 1, 0, false, false},
      {"trailing garbage", good + " x\n", 0, 1, false, false},
      {"f null is bad", R"({"r":"a","f":null,"v":1,"t":")" + std::string(kT) + "\"}\n", 0, 1, false, false},
      {"f empty is bad", R"({"r":"a","f":"","v":1,"t":")" + std::string(kT) + "\"}\n", 0, 1, false, false},
      {"f not text is bad", R"({"r":"a","f":3,"v":1,"t":")" + std::string(kT) + "\"}\n", 0, 1, false, false},
      {"r empty or missing is bad", R"({"r":"","f":"g","v":1,"t":")" + std::string(kT) + "\"}\n" +
                                        R"({"f":"g","v":1,"t":")" + std::string(kT) + "\"}\n", 0, 2, false, false},
      {"v missing is bad", R"({"r":"a","f":"g","t":")" + std::string(kT) + "\"}\n", 0, 1, false, false},
      {"v null is present", rec("a", "g", "null") + "\n", 1, 0, false, false},
      {"whole record with null", R"({"r":"a","v":null,"t":")" + std::string(kT) + "\"}\n", 1, 0, false, false},
      {"whole record with value is bad", R"({"r":"a","v":1,"t":")" + std::string(kT) + "\"}\n", 0, 1, false, false},
      {"bad stamp", rec("a", "g", "1", "2024-05-01 10:00:00.000Z/0000/x") + "\n", 0, 1, false, false},
      {"device part of 40 bytes", rec("a", "g", "1", "2024-05-01T10:00:00.000Z/0000/" + std::string(40, 'd')) + "\n",
       1, 0, false, false},
      {"device part of 41 bytes",
       rec("a", "g", "1", "2024-05-01T10:00:00.000Z/0000/" + std::string(41, 'd')) + "\n", 0, 1, false, false},
      {"extra members ignored", R"({"r":"a","f":"g","v":1,"t":")" + std::string(kT) + R"(","x":[1]})" "\n", 1, 0,
       false, false},
      {"header with record members is a header", R"({"cindral":"x","r":"a","f":"g","v":1,"t":")" +
                                                     std::string(kT) + "\"}\n", 0, 0, false, true},
      {"two headers, neither bad", header + "\n" + good + "\n" + header + "\n", 1, 0, false, true},
      {"newer version after good lines", repeat(good, 100) + R"({"cindral":"log","v":2})" "\n" + good + "\n", 0, 0,
       true, true},
      {"newer version as 2.0", good + "\n{\"cindral\":\"log\",\"v\":2.0}\n", 0, 0, true, true},
      {"v 2.5 is not newer", good + "\n{\"cindral\":\"log\",\"v\":2.5}\n", 1, 0, false, true},
      {"v as text is not newer", good + "\n{\"cindral\":\"log\",\"v\":\"2\"}\n", 1, 0, false, true},
      {"v 1.5 and no v are not newer", "{\"cindral\":1,\"v\":1.5}\n{\"cindral\":1}\n" + good, 1, 0, false, true},
      {"newer version counts no bad lines", "nope\n{\"cindral\":\"log\",\"v\":3}\n", 0, 0, true, true},
      {"127 nested levels in v", deep_ok + "\n", 1, 0, false, false},
      {"128 nested levels in v", deep_bad + "\n", 0, 1, false, false},
      // With a value inside the deepest level, through either reader: the same limit, which
      // the writer keeps too.
      {"127 nested levels around a value", rec("a", "g", std::string(127, '[') + "1" + std::string(127, ']')) + "\n", 1, 0,
       false, false},
      {"128 nested levels around a value", rec("a", "g", std::string(128, '[') + "1" + std::string(128, ']')) + "\n", 0, 1,
       false, false},
      {"127 nested levels around a 65-bit integer",
       rec("a", "g", std::string(127, '[') + "18446744073709551616" + std::string(127, ']')) + "\n", 1, 0, false, false},
      {"128 nested levels around a 65-bit integer",
       rec("a", "g", std::string(128, '[') + "18446744073709551616" + std::string(128, ']')) + "\n", 0, 1, false, false},
      {"torn last line keeps the lines before it", repeat(good, 3) + R"({"r":"a","f":"na)", 3, 1, false, false},
      {"invalid json escapes", R"({"r":"\ud800","f":"g","v":1,"t":")" + std::string(kT) + "\"}\n", 0, 1, false,
       false},
      {"number out of range", rec("a", "g", "1e400") + "\n", 0, 1, false, false},
      {"integer beyond 64 bits", rec("a", "g", "18446744073709551616") + "\n", 1, 0, false, false},
      {"NUL after a record", good + std::string("\0", 1) + "\n" + good + std::string("\0junk", 5) + "\n", 0, 2, false,
       false},
      {"NUL inside the white space after a record", good + std::string(" \0 ", 3) + "\n" + good + "\n", 1, 1, false,
       false},
      {"junk after a record", good + "junk\n" + good + "{}\n" + good + "]\n", 0, 3, false, false},
      {"NUL and junk after a newer header", good + "\n{\"cindral\":\"log\",\"v\":2}" + std::string("\0junk", 5) + "\n",
       1, 1, false, false},
      {"junk after a newer header", good + "\n{\"cindral\":\"log\",\"v\":2} x\n", 1, 1, false, false},
  };
  for (const auto& c : cases) {
    // Names the row in each failure message. The checks below don't stop the test, so one run
    // shows all the wrong counts of all rows.
    SCOPED_TRACE(c.name);
    const ParsedLog p = parse_log(c.text);
    EXPECT_EQ(p.entries.size(), c.entries);
    EXPECT_EQ(p.bad, c.bad);
    EXPECT_EQ(p.newer, c.newer);
    EXPECT_EQ(p.header.has_value(), c.header);
  }
}

TEST(ParseLog, KeepsFirstHeaderOrTheNewerOneAndNumbersEntries) {
  const std::string a = R"({"cindral":"log","v":1,"ds":"first","dev":"x"})";
  const std::string b = R"({"cindral":"log","v":1,"ds":"second","dev":"x"})";
  // Mixes headers, a bad line and two records, so that the kept header and the numbering can be
  // checked on the same input.
  ParsedLog p = parse_log(a + "\n" + rec("r1", "f", "1") + "\nbad\n" + b + "\n" + rec("r2", "f", "2") + "\n");
  ASSERT_TRUE(p.header);
  EXPECT_EQ((*p.header)["ds"], "first");
  ASSERT_EQ(p.entries.size(), 2u);
  EXPECT_EQ(p.entries[0].seq, 0u);
  // Numbers count accepted records, not lines: r2 stands on the fifth line but gets 1, as the two
  // headers and the bad line use up no number.
  EXPECT_EQ(p.entries[1].seq, 1u);
  EXPECT_EQ(p.entries[1].r, "r2");

  p = parse_log(a + "\n" + rec("r1", "f", "1") + "\n{\"cindral\":\"log\",\"v\":2,\"ds\":\"n\"}\n");
  ASSERT_TRUE(p.newer);
  // The newer header takes the place of the first one, so a caller can see which header made the
  // log unreadable to it.
  EXPECT_EQ((*p.header)["ds"], "n");
  EXPECT_TRUE(p.entries.empty());
}

TEST(ParseLog, ReadsFieldsAndTheLastOfRepeatedKeys) {
  // The first record gives v twice, and the later value must win. The second has no f and no line
  // end.
  const ParsedLog p = parse_log(R"({"r":"a","f":"g","v":1,"v":{"k":[true,null]},"t":")" + std::string(kT) +
                                R"("})" "\n" R"({"r":"b","v":null,"t":")" + std::string(kT) + "\"}");
  ASSERT_EQ(p.entries.size(), 2u);
  EXPECT_EQ(p.entries[0].r, "a");
  EXPECT_EQ(p.entries[0].f, "g");
  EXPECT_EQ(p.entries[0].v, json::parse(R"({"k":[true,null]})"));
  EXPECT_EQ(p.entries[0].t, kT);
  // A missing f is kept as an empty optional, which sets a record about the whole item apart from
  // one about a field.
  EXPECT_FALSE(p.entries[1].f);
  EXPECT_TRUE(p.entries[1].v.is_null());
}

// Fixes the written bytes exactly, then parses them again. A change in member order, spacing or
// escaping fails here even if the parser would still read the line.
TEST(Writers, GoldenLines) {
  EXPECT_EQ(header_line("qlr.library", "phone-4kq2"),
            R"({"cindral":"log","v":1,"ds":"qlr.library","dev":"phone-4kq2"})");
  struct Case {
    LogEntry e;
    std::string line;
  };
  // Members are written as r, f, v, t, with f left out when it is empty. Keys inside a value come
  // out sorted, so z, a, m turns into a, m, z, and 1.0 keeps its fraction. Quotes, line feeds and
  // control bytes are escaped, while a slash and text beyond ASCII stay as they are. The last
  // field of an entry, its number, is not written.
  const std::vector<Case> cases = {
      {{"n1", std::string(kT), "name", json("Mix"), 0}, R"({"r":"n1","f":"name","v":"Mix","t":")" + std::string(kT) + "\"}"},
      {{"n1", std::string(kT), std::nullopt, json(), 0}, R"({"r":"n1","v":null,"t":")" + std::string(kT) + "\"}"},
      {{"é", std::string(kT), "제목", json("노래 \"1\"\n\x01/"), 0},
       "{\"r\":\"é\",\"f\":\"제목\",\"v\":\"노래 \\\"1\\\"\\n\\u0001/\",\"t\":\"" + std::string(kT) + "\"}"},
      {{"n", std::string(kT), "o", json::parse(R"({"z":1,"a":[1.0,2,false],"m":{}})"), 0},
       R"({"r":"n","f":"o","v":{"a":[1.0,2,false],"m":{},"z":1},"t":")" + std::string(kT) + "\"}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(record_line(c.e), c.line);
    // The written line has no line end, which works because parse_log also takes an unterminated
    // last line.
    const ParsedLog back = parse_log(c.line);
    ASSERT_EQ(back.entries.size(), 1u) << c.line;
    EXPECT_EQ(back.entries[0].r, c.e.r);
    EXPECT_EQ(back.entries[0].f, c.e.f);
    EXPECT_EQ(back.entries[0].v, c.e.v);
    EXPECT_EQ(back.entries[0].t, c.e.t);
  }
}

TEST(ResolveDataset, Table) {
  struct Case {
    std::string id;
    std::string name;  // empty: rejected
    std::string rel;
  };
  // Slashes turn into dots in the name, and a leading "apps/" is dropped: apps/qlr/library becomes
  // qlr.library. The bare id "apps" has nothing after it and stays whole. The folder keeps the
  // full id in every case.
  const std::vector<Case> cases = {
      {"apps/qlr/library", "qlr.library", "apps/qlr/library"},
      {"a", "a", "a"},
      {"a-b/c9", "a-b.c9", "a-b/c9"},
      {"apps", "apps", "apps"},
      {"apps/x", "x", "apps/x"},
      {"music/tags", "music.tags", "music/tags"},
      {"", "", ""},
      {"/a", "", ""},
      {"a/", "", ""},
      {"a//b", "", ""},
      {"A/b", "", ""},
      {"a_b", "", ""},
      {"a.b", "", ""},
      {"..", "", ""},
      {"a/ b", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto ds = resolve_dataset("/root", c.id);
    // The rejected ids include "..", a leading slash and an empty part, so none of these reaches a
    // path. The error repeats the id as it was given.
    if (c.name.empty()) {
      ASSERT_FALSE(ds);
      EXPECT_EQ(ds.error(), "bad dataset: " + c.id);
    } else {
      ASSERT_TRUE(ds);
      EXPECT_EQ(ds->name, c.name);
      EXPECT_EQ(ds->dir, std::filesystem::path("/root") / c.rel);
    }
  }
}

TEST(ListLogFiles, OnlyRegularLogFiles) {
  TempDir tmp;
  const auto log = tmp / "log";
  for (const char* name : {"phone-4kq2.jsonl", "_old.jsonl", ".hidden.jsonl", "notes.txt", "x.jsonl.tmp", ".jsonl",
                           "a.jsonl", "mac-1.jsonl"})
    put_file(log / name, "x");
  // A folder, a symbolic link and a pipe with fitting names must be left out, so the name alone
  // doesn't decide. The link points to a.jsonl, which is listed itself.
  std::filesystem::create_directories(log / "dir.jsonl");
  std::filesystem::create_directories(log / "_history");
  put_file(log / "_history" / "phone-4kq2-202405.jsonl", "x");
  std::filesystem::create_symlink(log / "a.jsonl", log / "link.jsonl");
  ::mkfifo((log / "pipe.jsonl").c_str(), 0600);
  put_file(log / "bad\xFF.jsonl", "x");

  const auto names = list_log_files(log);
  ASSERT_TRUE(names);
  // Three names are left, in sorted order whatever order the folder gives them in. Names that
  // start with a dot or an underscore, have another ending or aren't valid UTF-8 are dropped.
  EXPECT_EQ(*names, (std::vector<std::string>{"a.jsonl", "mac-1.jsonl", "phone-4kq2.jsonl"}));

  // A missing folder is an empty list and not an error, unlike a path that exists but is no
  // folder.
  const auto missing = list_log_files(tmp / "nothing" / "log");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());

  const auto not_dir = list_log_files(log / "a.jsonl");
  ASSERT_FALSE(not_dir);
  EXPECT_EQ(not_dir.error(), "Not a directory (os error 20)");
}

TEST(Stamps, Validity) {
  struct Case {
    std::string s;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"2024-05-01T10:00:00.000Z/0000/a", true},
      {"2024-13-99T99:99:99.999Z/9999/a", true},  // digits are not range checked
      {"2024-05-01T10:00:00.000Z/0000/" + std::string(40, 'z'), true},
      {"2024-05-01T10:00:00.000Z/0000/" + std::string(41, 'z'), false},
      {"2024-05-01T10:00:00.000Z/0000/", false},
      {"2024-05-01T10:00:00.000Z/0000/-a", false},
      {"2024-05-01T10:00:00.000Z/0000/A", false},
      {"2024-05-01T10:00:00.000Z/000/ab", false},
      {"2024-05-01T10:00:00.00xZ/0000/a", false},
      {"2024/05-01T10:00:00.000Z/0000/a", false},
      {"2024-05-01T10:00:00.000+/0000/a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_stamp(c.s), c.ok) << c.s;
  EXPECT_TRUE(is_valid_device_id("0"));
  EXPECT_FALSE(is_valid_device_id("a b"));
  EXPECT_FALSE(is_valid_device_id(""));
}

// The check looks at eight bytes at a time: every byte value at every place
// of a stamp must be taken or refused as the plain rule, byte by byte, says.
TEST(Stamps, EveryByteAtEveryPlace) {
  const auto plain = [](std::string_view s) {
    constexpr std::string_view form = "0000-00-00T00:00:00.000Z/0000/";
    // 30 bytes of fixed form plus a device part of 1 to 40 bytes gives 31 to 70. This must come
    // first, as the loops below read s by index without checking its length.
    if (s.size() < 31 || s.size() > 70) return false;
    for (std::size_t i = 0; i < form.size(); ++i) {
      // A '0' in the form stands for any digit, and every other character must match exactly.
      if (form[i] == '0' ? (s[i] < '0' || s[i] > '9') : s[i] != form[i]) return false;
    }
    for (std::size_t i = 30; i < s.size(); ++i) {
      const char c = s[i];
      // A hyphen is allowed from the second byte of the device part on, and index 30 is the first.
      // Bytes from 0x80 up fail whether char is signed or not, as they fall below or above both
      // ranges.
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c == '-' && i > 30))) return false;
    }
    return true;
  };
  for (const std::string base : {"2024-05-01T10:00:00.000Z/0000/a", "1999-12-31T23:59:59.999Z/9999/dev-1"}) {
    for (std::size_t at = 0; at < base.size(); ++at) {
      for (int b = 0; b < 256; ++b) {
        // Starts again from the valid stamp, so at most one byte differs and a mismatch points to
        // a single place and value.
        std::string s = base;
        s[at] = static_cast<char>(b);
        ASSERT_EQ(is_valid_stamp(s), plain(s)) << at << ' ' << b;
      }
    }
  }
}

TEST(Signature, ChangesWithLogsOnly) {
  TempDir tmp;
  const auto dir = tmp / "ds";
  put_file(dir / "log" / "b.jsonl", std::string(3456, 'x'));
  put_file(dir / "log" / "a.jsonl", std::string(120, 'x'));
  const std::string sig = dataset_signature(dir);
  // The word struct is needed because the function stat hides the type of the same name.
  struct stat a {}, b {};
  ::stat((dir / "log" / "a.jsonl").c_str(), &a);
  ::stat((dir / "log" / "b.jsonl").c_str(), &b);
  // Whole milliseconds, with the rest cut off: 5 s and 7999999 ns give 5007. The signature must
  // round the same way to match.
  const auto ms = [](const struct stat& st) { return st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1000000; };
  // b was written first but a comes first, so the parts follow the sorted names. Each part is
  // name, size and time, closed by a semicolon.
  EXPECT_EQ(sig, fmt::format("a.jsonl:120:{};b.jsonl:3456:{};", ms(a), ms(b)));

  put_file(dir / "log" / "_history" / "a-202405.jsonl", "x\n");
  put_file(dir / "log" / "notes.txt", "x");
  EXPECT_EQ(dataset_signature(dir), sig);
  // The size grows from 120 to 122, so the signature changes even if both writes fall in the same
  // millisecond.
  ASSERT_TRUE(append_file(dir / "log" / "a.jsonl", "y\n"));
  EXPECT_NE(dataset_signature(dir), sig);

  EXPECT_EQ(dataset_signature(tmp / "none"), "");
  // The id is checked before the disk is read, so a bad id is an error, while a good id without a
  // folder gives an empty signature.
  EXPECT_EQ(dataset_sig(tmp.path(), "Bad").error(), "bad dataset: Bad");
  EXPECT_EQ(*dataset_sig(tmp.path(), "none"), "");
}

TEST(Files, AppendAndAtomicWrite) {
  TempDir tmp;
  const auto p = tmp / "a" / "b" / "log.jsonl";
  // Neither a nor b exists yet, so append_file has to create the parent folders as well as the
  // file.
  ASSERT_TRUE(append_file(p, "one\n"));
  ASSERT_TRUE(append_file(p, "two\n"));
  EXPECT_EQ(get_file(p), "one\ntwo\n");

  ASSERT_TRUE(atomic_write(p, "whole\n"));
  EXPECT_EQ(get_file(p), "whole\n");
  EXPECT_FALSE(std::filesystem::exists(tmp / "a" / "b" / "log.jsonl.tmp"));
  ASSERT_TRUE(atomic_write(tmp / "c" / "new.json", "x"));
  EXPECT_EQ(get_file(tmp / "c" / "new.json"), "x");

  // A temporary path that can't be created leaves the target as it was.
  std::filesystem::create_directories(tmp / "a" / "b" / "log.jsonl.tmp");
  // The folder made above sits at the target's path plus ".tmp", so the write fails before the
  // target is touched.
  const auto r = atomic_write(p, "lost");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Is a directory (os error 21)");
  EXPECT_EQ(get_file(p), "whole\n");

  // A parent that is a file.
  const auto under_file = append_file(p / "x", "y");
  ASSERT_FALSE(under_file);
  // Only the presence of an error number is checked, not which one it is.
  EXPECT_NE(under_file.error().find("(os error"), std::string::npos);
}

TEST(Files, ReadOpt) {
  TempDir tmp;
  // The result has two layers: the outer one tells whether reading worked, the inner one whether
  // the file exists. A missing file is a success with nothing inside.
  const auto missing = read_opt(tmp / "none");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  put_file(tmp / "f", "ok \xFF\xC3 end \xE2\x82");
  const auto text = read_opt(tmp / "f");
  ASSERT_TRUE(text && *text);
  // Three replacements: one for FF, one for C3 with no continuation byte after it, and one for the
  // two bytes of a sequence cut off by the end of the file.
  EXPECT_EQ(**text, "ok \xEF\xBF\xBD\xEF\xBF\xBD end \xEF\xBF\xBD");
  const auto dir = read_opt(tmp.path());
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error(), "Is a directory (os error 21)");
  EXPECT_EQ(io_error_text(2), "No such file or directory (os error 2)");
}

TEST(Utf8, LossyReplacesMaximalSubparts) {
  struct Case {
    std::string in, out;
  };
  // U+FFFD, the replacement character, as its three UTF-8 bytes.
  const std::string R = "\xEF\xBF\xBD";
  // Bytes that could still begin a valid character are replaced together, and a byte that can't
  // continue one is judged anew. So F0 9F 98 gives one mark, but F4 90 80 80 gives four, because
  // 90 can't follow F4 and none of the last three can start a character.
  const std::vector<Case> cases = {
      {"plain ascii", "plain ascii"},
      {"한국어 é", "한국어 é"},
      {"\xC0\xAF", R + R},              // overlong lead bytes
      {"\xE0\x80\xAF", R + R + R},      // E0 needs A0..BF next
      {"\xED\xA0\x80", R + R + R},      // surrogates
      {"\xF0\x9F\x98", R},              // truncated 4-byte sequence is one subpart
      {"\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!"},
      {"a\xF4\x90\x80\x80", "a" + R + R + R + R},  // above U+10FFFF
      {"\xE2\x82x", R + "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace cindral
