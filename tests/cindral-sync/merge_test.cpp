/*
 * Checks that entries from several device logs merge by last writer wins: for a record's field the
 * greatest stamp decides, then the greater canonical text, and a tombstone hides a record unless
 * some field has a later stamp. Most tests write JSON lines into a temporary root, call
 * `read_dataset` on it and compare the answer's text or JSON with a fixed string, with a `Merger`
 * fed by `parse_log`, or with `LwwModel`. Others hand `LogEntry` values straight to a `Merger`.
 * The clock tests depend on order: a read must come before the write, because both go through the
 * same clock cell and the read is what moves it forward.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <random>

#include <fmt/format.h>

#include "cindral/app.hpp"
#include "cindral/merge.hpp"
#include "test_util.hpp"

namespace cindral {
namespace {

using nlohmann::json;
using test::put_file;
using test::TempDir;

// Stamps are offsets from this instant and `Device::now` starts at it, so a positive step lies in
// the device's future and a negative one in its past.
constexpr std::int64_t kBase = 1714557600000;  // 2024-05-01T10:00:00Z
constexpr const char* kDs = "apps/qlr/library";

// One step is one second and the counter stays 0, so two calls with the same step and device give
// equal stamps, which is how the tests make ties. `st(2, "b")` is 10:00:02 on device b.
std::string st(int step, std::string_view dev = "a") { return format_stamp(Hlc{std::string(dev), kBase + step * 1000, 0}); }

// The arguments are pasted in unescaped. `v` is JSON text, so a string needs its own quotes
// (`R"("x")"`) while `1` is a number, and a test can place escapes or invalid bytes exactly where
// it wants them.
std::string field(std::string_view r, std::string_view f, std::string_view v, const std::string& t) {
  return fmt::format(R"({{"r":"{}","f":"{}","v":{},"t":"{}"}})", r, f, v, t);
}
// A tombstone: a null "v" with no "f" member. A null "v" with an "f" removes just that field.
std::string whole(std::string_view r, const std::string& t) {
  return fmt::format(R"({{"r":"{}","v":null,"t":"{}"}})", r, t);
}

// A data folder with a fixed device id and a clock of its own.
struct Device {
  // `env` holds a pointer to `cell` and a lambda that captures `this`, so a Device has to stay at
  // the address where it was built.
  TempDir tmp;
  ClockCell cell;
  StoreEnv env;
  // Time stands still unless a test changes this, so stamps written in one test can differ by
  // counter alone.
  std::int64_t now = kBase;
  // The id file has to exist before the first read or write; without one a read makes up an id
  // from the host name, and the name of the device's own log could not be known beforehand.
  explicit Device(std::string_view id = "me-0001") {
    put_file(tmp / "data" / "cindral-device.json", fmt::format(R"({{"dev":"{}"}})", id));
    env.clock = &cell;
    env.now = [this] { return now; };
  }
  std::filesystem::path data() const { return tmp / "data"; }
  std::filesystem::path root() const { return tmp / "root"; }
  std::filesystem::path log(std::string_view name) const { return root() / kDs / "log" / name; }
  // Reads and writes share `env` and with it the clock cell, so what a read observes affects the
  // stamps of later writes.
  Result<ReadResult> read() { return read_dataset(data(), root(), kDs, env); }
  Result<std::size_t> write(const std::vector<Op>& ops) { return write_ops(data(), root(), kDs, ops, env); }
};

// Ends the last line with a newline too; tests that need an unfinished last line build their text
// without this.
std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Each case runs twice with the contents of the two logs exchanged, so a result that depended on
// which file is read first would fail one of the runs.
TEST(Merge, Table) {
  struct Case {
    const char* name;
    std::vector<std::string> first, second;  // lines of two device logs
    const char* records;
  };
  // Some results need a second look. At equal stamps 1.0 beats 1 because the text "1.0" sorts
  // after its prefix "1". In the revival case the tombstone at step 2 lies between name (1) and
  // rank (3): the record's newest field is later than the tombstone, so the whole record returns,
  // the older name included. A null field still counts as a field, so its record shows as `{}`,
  // while a lone tombstone shows nothing.
  const std::vector<Case> cases = {
      {"newer stamp wins across logs", {field("n", "name", R"("old")", st(1, "a"))},
       {field("n", "name", R"("new")", st(2, "b"))}, R"({"n":{"name":"new"}})"},
      {"equal stamps: greater canonical text wins", {field("n", "name", R"("B")", st(1))},
       {field("n", "name", R"("A")", st(1))}, R"({"n":{"name":"B"}})"},
      {"integer and float at one stamp", {field("n", "x", "1", st(1))}, {field("n", "x", "1.0", st(1))},
       R"({"n":{"x":1.0}})"},
      {"tombstone hides older fields", {field("n", "name", R"("x")", st(1))}, {whole("n", st(2))}, "{}"},
      {"later field revives with older fields",
       {field("n", "name", R"("x")", st(1)), field("n", "rank", R"("b")", st(3))}, {whole("n", st(2))},
       R"({"n":{"name":"x","rank":"b"}})"},
      {"tombstone at the same stamp as a field hides", {field("n", "name", R"("x")", st(2))}, {whole("n", st(2))},
       "{}"},
      {"only a tombstone never shows", {whole("n", st(1))}, {}, "{}"},
      {"only a null field shows empty", {field("n", "name", "null", st(1))}, {}, R"({"n":{}})"},
      {"later null removes the field only", {field("n", "name", R"("x")", st(1)), field("n", "p", "1", st(1))},
       {field("n", "name", "null", st(2))}, R"({"n":{"p":1}})"},
      {"older value after newer is ignored", {field("n", "name", R"("new")", st(5))},
       {field("n", "name", R"("old")", st(4))}, R"({"n":{"name":"new"}})"},
      {"greatest tombstone counts", {whole("n", st(1)), whole("n", st(5)), field("n", "a", "1", st(4))},
       {whole("n", st(3))}, "{}"},
      {"byte order at both levels",
       {field("z", "b", "1", st(1)), field("\xC3\xA9", "a", "1", st(1)), field("A", "\xC3\xA9", "1", st(1)),
        field("A", "b", "1", st(1))},
       {field("a", "B", R"({"y":1,"x":2})", st(1))},
       "{\"A\":{\"b\":1,\"\xC3\xA9\":1},\"a\":{\"B\":{\"x\":2,\"y\":1}},\"z\":{\"b\":1},\"\xC3\xA9\":{\"a\":1}}"},
  };
  for (const auto& c : cases) {
    for (bool swapped : {false, true}) {
      SCOPED_TRACE(fmt::format("{}{}", c.name, swapped ? " (logs listed the other way)" : ""));
      // A new folder and clock for each run, so no log or observed stamp carries over from the run
      // before.
      Device d;
      put_file(d.log("a.jsonl"), join(swapped ? c.second : c.first));
      put_file(d.log("b.jsonl"), join(swapped ? c.first : c.second));
      const auto r = d.read();
      ASSERT_TRUE(r) << r.error();
      // Compared as text because JSON equality would take 1 and 1.0 as the same value and would
      // not see the order of keys.
      EXPECT_EQ(r->records.dump(), c.records);
      EXPECT_EQ(r->bad, 0u);
    }
  }
}

// `lww_wins` takes the challenger's stamp and value first, then the holder's. Values matter just
// when the stamps are equal: step 2 with value 1 beats step 1 with value 2.
TEST(Merge, Helpers) {
  EXPECT_TRUE(lww_wins(st(2), json(1), st(1), json(2)));
  EXPECT_FALSE(lww_wins(st(1), json(9), st(2), json(1)));
  EXPECT_TRUE(lww_wins(st(1), json("B"), st(1), json("A")));
  // An identical entry does not win over itself, so the comparison is strict.
  EXPECT_FALSE(lww_wins(st(1), json("A"), st(1), json("A")));
  // Shorter stamp first when one is a prefix of the other.
  EXPECT_TRUE(lww_wins(st(1, "ab"), json(1), st(1, "a"), json(1)));

  // Starts empty: the first stamp is taken as it is, and after that a smaller one leaves the
  // maximum alone.
  std::optional<std::string> m;
  max_stamp(m, st(2));
  max_stamp(m, st(1));
  EXPECT_EQ(m, st(2));
  max_stamp(m, st(3));
  EXPECT_EQ(m, st(3));

  EXPECT_EQ(canonical_json(json::parse(R"({"b":[1, 1.0, "x\n"], "a":{"d":null,"c":true}})")),
            R"({"a":{"c":true,"d":null},"b":[1,1.0,"x\n"]})");
  // `json(1) == json(1.0)` holds in the library, so the canonical text is what tells the two apart
  // and settles a tie between them.
  EXPECT_NE(canonical_json(json(1)), canonical_json(json(1.0)));
}

TEST(Merge, EntriesHandedInWriteAsTheJsonLibraryDoes) {
  // Entries made by a caller rather than read from a log may hold bytes
  // that are not UTF-8, in any text, and texts that need escaping.
  Merger m;
  // Puts invalid bytes in the id, the field name and the value at once, next to a quote, a newline
  // and a control byte that need escaping.
  m.add(LogEntry{"r\xFF", st(1), std::string("f\xC3"), json("a\xFF\"\n\x01 b"), 0});
  m.add(LogEntry{"plain", st(1), std::string("f"), json("caf\xC3\xA9 \\"), 0});
  m.add(LogEntry{std::string(20, 'x') + "\xE2\x82", st(1), std::string("g"), json(1), 0});
  const Records records = m.take();
  // The library's default dump throws on invalid UTF-8, so the comparison asks for its replacing
  // handler, which writes U+FFFD instead.
  EXPECT_EQ(records.dump(), records.to_json().dump(-1, ' ', false, json::error_handler_t::replace));
  // Makes sure a replacement really took place, so the equality above is not met by texts without
  // invalid bytes.
  EXPECT_NE(records.dump().find("\xEF\xBF\xBD"), std::string::npos);
}

TEST(Merge, TextsThatDifferInOneByteStayApart) {
  // Record ids, field names and devices of every length a device may have,
  // beside one that differs from it in a single byte, at every place.
  for (std::size_t size = 1; size <= 40; ++size) {
    const std::string one(size, 'a');
    for (std::size_t at = 0; at < size; ++at) {
      std::string other = one;
      // 'b' sorts after 'a', so `other` is the greater text wherever the changed byte stands, and
      // the greater device in the stamps below.
      other[at] = 'b';
      Merger m;
      m.add(LogEntry{one, st(1), std::string("f"), json(0), 0});
      m.add(LogEntry{other, st(1), std::string("f"), json(1), 0});
      m.add(LogEntry{"x", st(1), one, json(0), 0});
      m.add(LogEntry{"x", st(1), other, json(1), 0});
      // The same instant from two devices: the greater device wins, though
      // the other's value is the greater.
      m.add(LogEntry{"y", st(1, one), std::string("f"), json(1), 0});
      m.add(LogEntry{"y", st(1, other), std::string("f"), json(0), 0});
      // The ids under test consist of a's and b's, so they cannot collide with "x" and "y". Record
      // "y" must hold 0: if the two devices were taken for one, the stamps would tie and the
      // greater value 1 would win.
      json expected = {{one, {{"f", 0}}}, {other, {{"f", 1}}}, {"x", {{one, 0}, {other, 1}}}, {"y", {{"f", 0}}}};
      // An assertion rather than an expectation, so the first failing pair out of 820 ends the
      // test instead of filling the output.
      ASSERT_EQ(m.take_records(), expected) << "size " << size << ", byte " << at;
    }
  }
}

TEST(ReadDataset, Result) {
  Device d;
  const std::string v2 = R"({"cindral":"log","v":2,"ds":"qlr.library","dev":"b"})";
  // A header of version 1 is neither an entry nor a bad line. "garbage" and "{}" are the two bad
  // lines counted below.
  put_file(d.log("a.jsonl"), join({R"({"cindral":"log","v":1,"ds":"qlr.library","dev":"a"})",
                                   field("n1", "name", R"("x")", st(1)), "garbage", field("n2", "name", "2", st(2)),
                                   "{}", field("n1", "rank", R"("a")", st(3))}));
  // The version 2 header comes after an entry that would win at step 9. The whole log must be
  // dropped all the same: n1 keeps "x" and the last line "bad" is not counted.
  put_file(d.log("b.jsonl"), join({field("n1", "name", R"("y")", st(9)), v2, "bad"}));
  // An empty own log is enough for `own` to be true, and it is listed among the files.
  put_file(d.log("me-0001.jsonl"), "");
  // Lies in a subfolder of the log folder, which the read does not enter, so n3 must be absent
  // from the result.
  put_file(d.log("_history") / "a-202405.jsonl", join({field("n3", "name", "1", st(1))}));
  const auto r = d.read();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->records.dump(), R"({"n1":{"name":"x","rank":"a"},"n2":{"name":2}})");
  EXPECT_EQ(r->bad, 2u);
  EXPECT_EQ(r->files, (std::vector<std::string>{"a.jsonl", "b.jsonl", "me-0001.jsonl"}));
  EXPECT_EQ(r->skipped, (std::vector<std::string>{"b.jsonl"}));
  EXPECT_TRUE(r->own);
  EXPECT_EQ(r->dev, "me-0001");
  EXPECT_EQ(r->dir, (d.root() / kDs).string());
  EXPECT_EQ(r->sig, dataset_signature(d.root() / kDs));
  EXPECT_FALSE(r->sig.empty());

  const auto j = read_result_json(*r);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  // This is not alphabetical order: the answer keeps its members in the order they were put in.
  EXPECT_EQ(keys, (std::vector<std::string>{"records", "bad", "files", "skipped", "own", "dev", "dir", "sig", "gone"}));
  EXPECT_EQ(j["records"].dump(), r->records.dump());
}

// "tie" is gone because a tombstone hides a field of the same stamp, and "only-a-tombstone" is
// listed although no field of it was ever written. "revived" has a field later than its tombstone,
// so it is shown and not listed.
TEST(ReadDataset, GoneNamesTheRecordsATombstoneHidesAndNoOthers) {
  Device d;
  put_file(d.log("a.jsonl"), join({field("shown", "name", "1", st(1)),
                                   field("deleted", "name", "1", st(1)), whole("deleted", st(2)),
                                   whole("only-a-tombstone", st(1)),
                                   field("tie", "name", "1", st(3)), whole("tie", st(3)),
                                   whole("revived", st(1)), field("revived", "name", "1", st(2))}));
  // Another device's line of a record whose tombstone is there, and of one that has none.
  put_file(d.log("b.jsonl"), join({field("deleted", "rank", R"("V")", st(1, "b")), field("theirs", "name", "2", st(1, "b"))}));
  const auto r = d.read();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->records.dump(), R"({"revived":{"name":1},"shown":{"name":1},"theirs":{"name":2}})");
  // Sorted by id, not in the order of the lines.
  EXPECT_EQ(r->gone, (std::vector<std::string>{"deleted", "only-a-tombstone", "tie"}));
  EXPECT_EQ(read_result_json(*r)["gone"], json(r->gone));
}

TEST(ReadDataset, MissingFolderAndErrors) {
  TempDir tmp;
  ClockCell cell;
  StoreEnv env;
  env.clock = &cell;
  // The id made from this name is lower case and stops before the dot, followed by a suffix the
  // test does not fix, hence the check of the prefix alone.
  env.host = [] { return std::string("Studio-Mac.local"); };
  // Neither folder exists yet. A missing dataset is an empty answer with an empty signature, not
  // an error, while the device file is created on the way.
  const auto r = read_dataset(tmp / "data", tmp / "root", kDs, env);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->records.dump(), "{}");
  EXPECT_TRUE(r->files.empty());
  EXPECT_FALSE(r->own);
  EXPECT_EQ(r->sig, "");
  EXPECT_TRUE(r->dev.starts_with("studio-mac-"));
  EXPECT_TRUE(std::filesystem::exists(tmp / "data" / "cindral-device.json"));

  // The empty part between the slashes makes the name invalid, and the error quotes it as given.
  EXPECT_EQ(read_dataset(tmp / "data", tmp / "root", "a//b", env).error(), "bad dataset: a//b");
  // A plain file where the log folder belongs: this exists but cannot be listed, so it is an
  // error, unlike a missing folder.
  put_file(tmp / "root" / "x" / "log", "not a folder");
  EXPECT_EQ(read_dataset(tmp / "data", tmp / "root", "x", env).error(), "Not a directory (os error 20)");

  // A cell no earlier read has used, so what its slot holds at the end is due to the failing call
  // alone.
  ClockCell fresh;
  env.clock = &fresh;
  put_file(tmp / "plain", "x");
  EXPECT_EQ(read_dataset(tmp / "plain", tmp / "root", kDs, env).error(), "Not a directory (os error 20)");
  // A read that fails on the data folder must leave the clock's slot empty.
  auto held = fresh.lock();
  EXPECT_FALSE(held->slot());
}

TEST(ReadDataset, BytesThatAreNotUtf8ReadAsReplacedText) {
  // A log's bytes are text with each invalid sequence replaced by U+FFFD,
  // wherever in a line they stand; a line stays bad only for what else is
  // wrong with it.
  const std::string R = "\xEF\xBF\xBD";
  Device d;
  // The bytes FF and C3 before a space are two invalid sequences and give two replacements, while
  // the cut-off E2 82 counts as one. The line that starts with FF is bad because its replaced text
  // no longer begins with a brace.
  put_file(d.log("a.jsonl"), join({field("n1", "name", "\"ok \xFF\xC3 end\"", st(1)), field("n\xE2\x82", "name", "1", st(1)),
                                   field("n3", "na\xC0me", "2", st(1)), "{\"r\":\"n4\xFF\",\"f\":\"name\"}",
                                   "\xFF" + field("n5", "name", "3", st(1)), field("n6", "name", "\"\xF0\x9F\x98\x80\"", st(1))}));
  // An invalid byte inside the header must not hide its version: the log is still skipped, so n7
  // does not appear.
  put_file(d.log("b.jsonl"), join({field("n7", "name", "1", st(1)), "{\"cindral\":\"log\",\"ds\":\"\xFF\",\"v\":2}"}));
  const auto r = d.read();
  ASSERT_TRUE(r) << r.error();
  // The id with the replacement comes last because order goes by bytes and EF is greater than the
  // digit 6.
  EXPECT_EQ(r->records.dump(), "{\"n1\":{\"name\":\"ok " + R + R + " end\"},\"n3\":{\"na" + R +
                                   "me\":2},\"n6\":{\"name\":\"\xF0\x9F\x98\x80\"},\"n" + R + "\":{\"name\":1}}");
  EXPECT_EQ(r->bad, 2u);  // no "v" and no "t"; a line that does not begin with "{"
  EXPECT_EQ(r->skipped, (std::vector<std::string>{"b.jsonl"}));
  EXPECT_EQ(read_result_text(*r), read_result_json(*r).dump());
}

TEST(ReadDataset, TextsThatNeedEscapingAnswerAsTheJsonLibraryWritesThem) {
  // Every kind of byte JSON escapes, alone, at the start, the end and across
  // eight-byte words of longer texts, in values, field names and record ids;
  // beside them what is written raw (U+2028, U+007F, astral characters) and
  // a byte that is not UTF-8, replaced.
  const std::vector<std::string> texts = {
      R"(\")", R"(\\)", R"(\b)", R"(\f)", R"(\n)", R"(\r)", R"(\t)", R"(\u0000)", R"(\u0001)", R"(\u001f)",
      R"(\u007f)", R"(\u2028 and \u2029)", "raw \xE2\x80\xA8", R"(\ud83d\ude00)", "\xF0\x9F\x98\x80", R"(a\/b)",
      R"(seven!\"then more)", R"(eight!!\\)", R"(\tclean clean clean)", R"(clean clean clean\u001e)",
      R"(0123456\n89abcdef\"x)", "bad \xFF byte \\n", "plain text of no escape at all"};
  Device d;
  std::vector<std::string> lines;
  // Each text is used in three places: as a value, as the end of a field name and as the end of a
  // record id. The index in front of the id keeps the records apart.
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string id = fmt::format("r{}", i);
    lines.push_back(field(id, "v", "\"" + texts[i] + "\"", st(1)));
    lines.push_back(field(id, "n" + texts[i], "1", st(1)));
    lines.push_back(field(fmt::format("i{} ", i) + texts[i], "v", "1", st(1)));
  }
  put_file(d.log("a.jsonl"), join(lines));
  const auto r = d.read();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->bad, 0u);
  // Two records for each text: `r0` holds the value and the field name, and `i0 ` plus the text is
  // the other.
  EXPECT_EQ(r->records.size(), 2 * texts.size());
  const std::string text = read_result_text(*r);
  EXPECT_EQ(text, read_result_json(*r).dump(-1, ' ', false, json::error_handler_t::replace));
  // Written out by hand, so a mistake shared by both writers would still show. The number in "r2"
  // or "r8" is the text's index in the list above.
  for (const char* piece : {R"("r2":{"n\b":1,"v":"\b"})", R"("r8":{"n\u0001":1,"v":"\u0001"})",
                            "\"r10\":{\"n\x7F\":1,\"v\":\"\x7F\"}", "\"v\":\"\xE2\x80\xA8 and \xE2\x80\xA9\"",
                            "\"v\":\"\xF0\x9F\x98\x80\"", R"("v":"seven!\"then more")", R"("v":"eight!!\\")",
                            "\"v\":\"bad \xEF\xBF\xBD byte \\n\""}) {
    EXPECT_NE(text.find(piece), std::string::npos) << piece;
  }

  // The same texts handed in, not known to be valid UTF-8.
  Merger m;
  for (const auto& t : texts) {
    // Turns the JSON escapes into the bytes they stand for. The parser throws on invalid UTF-8, so
    // the one text with such a byte is replaced here, and invalid bytes are added separately after
    // the loop.
    const std::string v = json::parse("\"" + (t == "bad \xFF byte \\n" ? std::string("bad byte") : t) + "\"").get<std::string>();
    m.add(LogEntry{v, st(1), v, json(v), 0});
  }
  m.add(LogEntry{"bad \xFF", st(1), std::string("n\xC3"), json("v \xE2\x82 \x01"), 0});
  const Records records = m.take();
  EXPECT_EQ(records.dump(), records.to_json().dump(-1, ' ', false, json::error_handler_t::replace));
}

TEST(ReadDataset, ClockObservesTheNewestStamp) {
  Device d;
  // A stamp five seconds ahead of this device's wall clock.
  const std::string ahead = format_stamp(Hlc{"b", kBase + 5000, 7});
  put_file(d.log("b.jsonl"), join({field("n", "name", "1", st(-3, "b")), field("n", "name", "2", ahead)}));
  ASSERT_TRUE(d.read());
  // The wall clock is still at kBase, five seconds behind the stamp just read. The write must take
  // its time from the observed stamp, or the new value would lose to the old one.
  ASSERT_EQ(d.write({Op{"n", "name", 3}}), 1u);
  const auto r = d.read();
  EXPECT_EQ(r->records.dump(), R"({"n":{"name":3}})");
  const std::string own = test::get_file(d.log("me-0001.jsonl"));
  // The counter goes from 7 to 8 when the stamp is observed and to 9 when the op is written, while
  // the time part stays at kBase + 5000.
  EXPECT_NE(own.find(format_stamp(Hlc{"me-0001", kBase + 5000, 9})), std::string::npos) << own;
}

TEST(ReadDataset, DoctoredStampDoesNotDriveTheClock) {
  Device d;
  // The first stamp has the right shape but names no real date. The entry still counts and its
  // value shows in the records; the clock alone has to ignore it.
  put_file(d.log("b.jsonl"), join({field("n", "name", "1", "9999-99-99T99:99:99.999Z/9999/b"),
                                   field("m", "name", "2", format_stamp(Hlc{"b", kBase + 2000, 4}))}));
  ASSERT_TRUE(d.read());
  ASSERT_EQ(d.write({Op{"m", "name", 3}}), 1u);
  const std::string own = test::get_file(d.log("me-0001.jsonl"));
  // Observed the greatest stamp that names a real instant, not the doctored one.
  EXPECT_NE(own.find(format_stamp(Hlc{"me-0001", kBase + 2000, 6})), std::string::npos) << own;
  EXPECT_EQ(d.read()->records.dump(), R"({"m":{"name":3},"n":{"name":1}})");
}

// Few records, fields and instants make equal stamps with different values likely, and those are
// the entries where order could matter.
TEST(Merge, SameEntriesInAnyOrderAndSplitGiveTheSameRecords) {
  std::mt19937 rng(11);
  std::vector<std::string> lines;
  const char* values[] = {"1", "1.0", R"("x")", R"("y")", "null", R"({"b":1,"a":[2]})", "true"};
  for (int i = 0; i < 400; ++i) {
    const std::string r = fmt::format("r{}", rng() % 12);
    const std::string t = format_stamp(Hlc{fmt::format("d{}", rng() % 3), kBase + static_cast<std::int64_t>(rng() % 40) * 1000,
                                             static_cast<std::uint32_t>(rng() % 3)});
    if (rng() % 7 == 0) {
      lines.push_back(whole(r, t));
    } else {
      // C++ leaves the order in which arguments are evaluated open, so the generated lines may
      // differ between compilers. The test does not depend on which lines they are.
      lines.push_back(field(r, fmt::format("f{}", rng() % 4), values[rng() % 7], t));
    }
  }
  // Set by the first trial; the later ones have to repeat it exactly.
  std::string expected;
  for (int trial = 0; trial < 40; ++trial) {
    Device d;
    // Shuffles the lines left by the trial before, then deals them out to one to five logs, some
    // of which may stay empty.
    std::shuffle(lines.begin(), lines.end(), rng);
    const int files = 1 + static_cast<int>(rng() % 5);
    std::vector<std::string> texts(files);
    for (const auto& l : lines) texts[rng() % files] += l + "\n";
    for (int f = 0; f < files; ++f) put_file(d.log(fmt::format("dev{}.jsonl", f)), texts[f]);
    const auto r = d.read();
    ASSERT_TRUE(r) << r.error();
    if (trial == 0) expected = r->records.dump();
    ASSERT_EQ(r->records.dump(), expected) << "trial " << trial;
  }
  // Without this, trials that all gave an empty result would pass.
  EXPECT_NE(expected, "{}");
}

TEST(ReadDataset, LogsOfManyBatchesMergeLikeTheirParsedEntries) {
  // Enough lines for several read batches, a newer-format log and bad lines.
  Device d;
  std::mt19937 rng(5);
  Merger reference;
  std::size_t bad = 0;
  for (int f = 0; f < 3; ++f) {
    std::string text;
    for (int i = 0; i < 7000; ++i) {
      // Stamps carry the log's own device id, so ties occur within a log but never between these
      // three logs.
      const std::string t = format_stamp(Hlc{fmt::format("d{}", f), kBase + static_cast<std::int64_t>(rng() % 5000), 0});
      text += rng() % 97 == 0 ? std::string("bad line\n") : field(fmt::format("r{}", rng() % 900), fmt::format("f{}", rng() % 5),
                                                                  std::to_string(rng() % 50), t) + "\n";
    }
    put_file(d.log(fmt::format("dev{}.jsonl", f)), text);
    // The whole text parsed in one go gives the expected entries and bad count, with no batches
    // involved.
    ParsedLog parsed = parse_log(text);
    bad += parsed.bad;
    for (auto& e : parsed.entries) reference.add(std::move(e));
  }
  // At step 9999 this r1/f1 would beat the other logs' values, which lie within the first five
  // seconds. The header after it must take it back out.
  put_file(d.log("newer.jsonl"), join({field("r1", "f1", "1", st(9999)), R"({"cindral":"log","v":2})"}));
  const auto r = d.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->records.dump(), reference.take_records().dump());
  EXPECT_EQ(r->bad, bad);
  EXPECT_GT(bad, 0u);
  EXPECT_EQ(r->skipped, (std::vector<std::string>{"newer.jsonl"}));
}

TEST(ReadDataset, WideRecordsAndManyNamesMergeLikeTheModel) {
  // Records of 9 to 60 fields whose names are among the first few a read
  // meets or come after some 65,536 others, each field written several
  // times from three devices, and tombstones between the fields' stamps.
  std::mt19937 rng(23);
  std::vector<std::string> lines;
  // These lines bring 65,530 distinct field names before any wide record is met. The 30 "late"
  // names below raise the total to 65,560, past 65,536.
  for (int k = 0; k < 65530; ++k) lines.push_back(field(fmt::format("filler{}", k), fmt::format("n{}", k), "1", st(1)));
  std::vector<std::string> wide;
  const int widths[] = {9, 12, 16, 17, 33, 60};
  for (int w = 0; w < 12; ++w) {
    const std::string r = fmt::format("w{}", w);
    for (int k = 0; k < widths[w % 6]; ++k) {
      // Even fields reuse a filler's name, met early in the read; odd ones get a name that first
      // appears after the fillers.
      const std::string name = k % 2 == 0 ? fmt::format("n{}", k) : fmt::format("late{}", k);
      for (int op = 0; op < 4; ++op) {
        const std::string t = st(2 + static_cast<int>(rng() % 40), fmt::format("d{}", rng() % 3));
        const int pick = static_cast<int>(rng() % 5);
        const std::string v = pick == 0 ? "null" : pick == 1 ? std::to_string(rng() % 100) : fmt::format(R"("t{}")", rng() % 100);
        wide.push_back(field(r, name, v, t));
      }
    }
    // Tombstones reach step 45 but fields stop at 41, so some records can end up hidden. At an
    // equal step the field wins, because its device "d0" to "d2" is greater than "a".
    for (int op = 0; op < 2; ++op) wide.push_back(whole(r, st(2 + static_cast<int>(rng() % 44))));
  }
  // Shuffles the wide records' lines alone; the fillers must stay in front for the late names to
  // be late.
  std::shuffle(wide.begin(), wide.end(), rng);
  lines.insert(lines.end(), wide.begin(), wide.end());

  LwwModel model;
  for (const auto& text : lines) model.add(json::parse(text));
  const json expected = model.records();
  const std::size_t hidden = model.gone().size();
  // Both outcomes have to occur among the 12 wide records: at least one hidden and at least one
  // shown.
  ASSERT_GT(hidden, 0u);
  ASSERT_LT(hidden, 12u);

  Device d;
  put_file(d.log("a.jsonl"), join(lines));
  const auto r = d.read();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->records.to_json(), expected);
}

TEST(ReadDataset, LinesInEveryWrittenFormMergeLikeTheModel) {
  // Random ops on records of up to 14 fields, each put into a line as the
  // writer makes it or in a form it does not make (blanks, other member
  // orders, members beside the four, a member twice, escapes where none are
  // needed, texts that need them, long numbers), with LF or CR LF ends and
  // no newline at a log's end, stamps of device ids of every length, equal
  // stamps with other values, tombstones at, before and after the fields'
  // stamps; against a map model of the ops, never the reader.
  const std::vector<std::string> ids = {"r0", "r1", "r2", "r3", "r4", "r5", "a record id past sixteen bytes",
                                        "q\"uote", "caf\xC3\xA9", "tab\there", "r10", "r11"};
  const std::vector<std::string> names = {"f0", "f1", "f2", "f3", "f4", "f5", "f6",
                                          "f7", "f8", "f9", "na\"me", "\xC3\xA9t\xC3\xA9", "long field name x", "f13"};
  const std::vector<std::string> devs = {"a", "phone-4kq2", "d1", std::string(40, 'z')};
  const std::vector<json> values = {json(1), json(1.0), json(-7), json(0), json(123456789012345678ULL),
                                    json(9223372036854775807LL), json(1.5), json("x"), json("y"), json(""),
                                    json("a\"b\\c"), json("caf\xC3\xA9"), json(true), json(false), json(nullptr),
                                    json(nullptr), json::parse(R"({"b":[1,2],"a":null})"), json::array()};
  for (const std::uint32_t seed : {1U, 2U, 3U, 4U, 5U, 6U}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    const auto pick = [&](const auto& from) -> const auto& { return from[rng() % from.size()]; };
    // 25 instants, 3 counters and 4 devices give 300 possible stamps for 6000 ops, so ties come up
    // often.
    const auto stamp = [&] {
      return format_stamp(Hlc{pick(devs), kBase + static_cast<std::int64_t>(rng() % 25) * 1000, static_cast<std::uint32_t>(rng() % 3)});
    };
    // A text in JSON, now and then with letters written as escapes.
    const auto text = [&](const std::string& s) {
      std::string out = json_quote(s);
      if (rng() % 5 != 0) return out;
      std::string escaped = "\"";
      // Runs between the opening and closing quotes, which are added separately.
      for (std::size_t k = 1; k + 1 < out.size(); ++k) {
        const char c = out[k];
        if (c == '\\') {
          // Copies an existing escape whole and steps over its second character, which must not be
          // escaped by itself. The ids and names here need just `\"` and `\t`, both two characters
          // long.
          escaped.append(out, k++, 2);
        } else if (std::isalnum(static_cast<unsigned char>(c)) && rng() % 2 == 0) {
          escaped += fmt::format("\\u{:04x}", static_cast<int>(c));
        } else {
          escaped += c;
        }
      }
      return escaped + "\"";
    };

    LwwModel model;
    std::vector<std::string> logs(4);
    std::size_t bad = 0;
    for (int op = 0; op < 6000; ++op) {
      std::string& log = logs[rng() % logs.size()];
      const std::string eol = rng() % 6 == 0 ? "\r\n" : "\n";
      // A quarter of the ops go to a dozen ids, which gather many fields and ties; the rest spread
      // over 500 others with few ops each.
      const std::string r = rng() % 4 == 0 ? pick(ids) : fmt::format("n{}", rng() % 500);
      const std::string t = stamp();
      // Out of 40 values, 0 gives a bad line, 1 to 4 a tombstone and the rest a field.
      const int kind = static_cast<int>(rng() % 40);
      if (kind == 0) {
        // Incomplete JSON, no JSON, a stamp cut short, an empty record id, a value without a field
        // name, and text after the closing brace. The model is not told of these; they are just
        // counted.
        const std::vector<std::string> broken = {"{", "bad line", R"({"r":"r1","f":"f1","v":1,"t":"2024-05-01"})",
                                      fmt::format(R"({{"r":"","f":"f1","v":1,"t":"{}"}})", t),
                                      fmt::format(R"({{"r":"r1","v":1,"t":"{}"}})", t),
                                      fmt::format(R"({{"r":"r1","f":"f1","v":1,"t":"{}"}} x)", t)};
        log += pick(broken) + eol;
        ++bad;
        continue;
      }
      // Pairs of a member's name and its JSON text, joined at the end, so that order, extra
      // members and blanks can be varied first.
      std::vector<std::pair<std::string, std::string>> members = {{"r", text(r)}};
      if (kind < 5) {
        members.emplace_back("v", "null");
        model.add({{"r", r}, {"v", nullptr}, {"t", t}});
      } else {
        const std::string& f = pick(names);
        const json& v = pick(values);
        members.emplace_back("f", text(f));
        members.emplace_back("v", v.dump());
        model.add({{"r", r}, {"f", f}, {"v", v}, {"t", t}});
      }
      members.emplace_back("t", text(t));
      const int form = static_cast<int>(rng() % 10);
      if (form == 6) std::shuffle(members.begin(), members.end(), rng);
      // The extra member has a "v" nested in it, which must not be taken for the line's own.
      if (form == 7) members.insert(members.begin() + static_cast<std::ptrdiff_t>(rng() % members.size()), {"x", R"([1,{"v":2}])"});
      // The first of a member twice does not count.
      if (form == 8) members.insert(members.begin(), {rng() % 2 == 0 ? "v" : "t", "\"first\""});
      // Form 9 puts one or two blanks around every brace, colon and comma; the other forms have
      // none.
      const std::string blank = form == 9 ? std::string(1 + rng() % 2, rng() % 2 == 0 ? ' ' : '\t') : "";
      std::string line = "{" + blank;
      for (std::size_t k = 0; k < members.size(); ++k) {
        if (k > 0) line += blank + "," + blank;
        line += "\"" + members[k].first + "\"" + blank + ":" + blank + members[k].second;
      }
      log += line + blank + "}" + eol;
    }
    // A last line without its newline.
    for (auto& log : logs) {
      // Removes the carriage return as well when the log ends in CR LF.
      if (rng() % 2 == 0) log.erase(log.find_last_not_of("\r\n") + 1);
    }

    const json expected = model.records();
    const std::vector<std::string> gone = model.gone();
    ASSERT_FALSE(gone.empty());
    ASSERT_GT(expected.size(), 3u);

    Device d;
    for (std::size_t k = 0; k < logs.size(); ++k) put_file(d.log(fmt::format("dev{}.jsonl", k)), logs[k]);
    const auto got = d.read();
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->records.to_json(), expected);
    // Hidden records are compared as well, since a record missing from the answer alone would not
    // tell a tombstone from a lost line.
    EXPECT_EQ(got->gone, gone);
    EXPECT_EQ(got->bad, bad);
  }
}

TEST(ReadDataset, LogsReadInPiecesMergeLikeTheirParsedEntries) {
  // Logs are read a piece at a time: lines across pieces and longer than
  // one, a mark at the start, CR LF ends, no newline at the end, and logs of
  // a newer format told only after many lines (some merged already) or by
  // their very last byte. Under and over the size at which a read parses on
  // a thread of its own.
  for (const int scale : {1, 12}) {
    SCOPED_TRACE(scale);
    Device d;
    std::mt19937 rng(13);
    Merger reference;
    std::size_t bad = 0;
    std::vector<std::string> skipped;
    const auto lines = [&](int count) {
      std::string text;
      for (int i = 0; i < count; ++i) {
        const std::string t = format_stamp(Hlc{"d", kBase + static_cast<std::int64_t>(rng() % 100000), 0});
        const std::string r = fmt::format("r{}", rng() % 400);
        const int kind = static_cast<int>(rng() % 40);
        if (kind == 0) {
          text += "bad line\n";
        } else if (kind == 1) {
          text += whole(r, t) + "\r\n";
        } else {
          // The few longer values hold an escape and up to 199 more characters, so line lengths
          // vary and the borders between pieces fall at different places within lines.
          text += field(r, fmt::format("f{}", rng() % 6), kind == 2 ? "\"\\u00e9 " + std::string(rng() % 200, 'x') + "\"" : std::to_string(rng()), t) + "\n";
        }
      }
      return text;
    };
    const std::string v2 = R"({"cindral":"log","v":2})";
    // The logs cover, in turn, a mark at the start and a 600,000-byte value with no newline after
    // it; a header that comes late; a header as the very last bytes; a header first; and a plain
    // entry without a final newline.
    const std::vector<std::pair<std::string, std::string>> logs = {
        {"a.jsonl", "\xEF\xBB\xBF" + lines(150 * scale) + field("long", "f", "\"" + std::string(600'000, 'y') + "\"", st(1))},
        {"b.jsonl", lines(1500 * scale) + v2 + "\n" + lines(10)},
        {"c.jsonl", lines(200 * scale) + v2},
        {"d.jsonl", v2 + "\n" + lines(50)},
        {"e.jsonl", lines(100 * scale) + field("last", "f", "1", st(2))},
    };
    for (const auto& [name, text] : logs) {
      put_file(d.log(name), text);
      ParsedLog parsed = parse_log(text);
      if (parsed.newer) skipped.push_back(name);
      bad += parsed.bad;
      // Logs of a newer format take this path too, so the comparison relies on `parse_log`
      // returning no entries and no bad lines for them.
      for (auto& e : parsed.entries) reference.add(std::move(e));
    }
    const auto r = d.read();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->records.dump(), reference.take_records().dump());
    EXPECT_EQ(r->bad, bad);
    EXPECT_EQ(r->skipped, skipped);
    // Fixes the number at b, c and d, so that a header missed by both readers would not pass
    // unnoticed.
    EXPECT_EQ(skipped.size(), 3u);
    // The line longer than a piece must have been merged, not dropped by both sides.
    EXPECT_NE(r->records.dump().find("\"long\""), std::string::npos);
  }
}

}  // namespace
}  // namespace cindral
