#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>

#include "cindral/app.hpp"
#include "cindral/compact.hpp"
#include "file_checks.hpp"
#include "test_util.hpp"

namespace cindral {
namespace {

using nlohmann::json;
using test::get_file;
using test::put_file;
using test::TempDir;

constexpr std::int64_t kBase = 1714557600000;  // 2024-05-01T10:00:00Z
constexpr const char* kDs = "apps/qlr/library";
constexpr const char* kHeader = R"({"cindral":"log","v":1,"ds":"qlr.library","dev":"me-0001"})";

struct Device {
  TempDir tmp;
  ClockCell cell;
  StoreEnv env;
  std::int64_t now = kBase;
  Device() {
    put_file(tmp / "data" / "cindral-device.json", R"({"dev":"me-0001"})");
    env.clock = &cell;
    env.now = [this] { return now; };
  }
  std::filesystem::path data() const { return tmp / "data"; }
  std::filesystem::path root() const { return tmp / "root"; }
  std::filesystem::path log(std::string_view name = "me-0001.jsonl") const { return root() / kDs / "log" / name; }
  Dataset ds() const { return *resolve_dataset(root(), kDs); }
  Result<std::size_t> write(const std::vector<Op>& ops) { return write_ops(data(), root(), kDs, ops, env); }
  std::string records() { return read_dataset(data(), root(), kDs, env)->records.dump(); }
};

std::string stamp(std::int64_t ms, std::uint32_t counter = 0) { return format_stamp(Hlc{"me-0001", ms, counter}); }

std::string line(std::string_view r, std::optional<std::string> f, const json& v, const std::string& t) {
  return record_line(LogEntry{std::string(r), t, std::move(f), v, 0});
}

std::size_t count_lines(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

TEST(WriteOps, StampsAndAppends) {
  Device d;
  d.now = kBase + 1000;
  ASSERT_EQ(d.write({Op{"n1", "name", "Mix"}, Op{"n1", std::nullopt, nullptr}}), 2u);
  EXPECT_EQ(get_file(d.log()), std::string(kHeader) + "\n" + line("n1", "name", "Mix", stamp(kBase + 1000, 0)) + "\n" +
                                   line("n1", std::nullopt, nullptr, stamp(kBase + 1000, 1)) + "\n");
  // The next write appends without a second header.
  ASSERT_EQ(d.write({Op{"n2", "rank", json::parse(R"({"b":1,"a":"é"})")}}), 1u);
  const std::string text = get_file(d.log());
  EXPECT_EQ(count_lines(text), 4u);
  EXPECT_TRUE(text.ends_with(line("n2", "rank", json::parse(R"({"a":"é","b":1})"), stamp(kBase + 1000, 2)) + "\n"));
}

TEST(WriteOps, UnusableOpsAreNeitherWrittenNorCounted) {
  Device d;
  json deep = json::array();
  for (int i = 0; i < 130; ++i) deep = json::array({deep});
  const std::vector<Op> ops = {Op{"", "name", 1},          Op{"n", "", 1},
                               Op{"n", std::nullopt, 1},   Op{"n", std::nullopt, json::object()},
                               Op{"n", "deep", deep}};
  ASSERT_EQ(d.write(ops), 0u);
  EXPECT_EQ(get_file(d.log()), std::string(kHeader) + "\n");
  ASSERT_EQ(d.write({ops[2], Op{"n", "name", 1}}), 1u);
  const std::string text = get_file(d.log());
  EXPECT_EQ(count_lines(text), 2u);
  EXPECT_EQ(parse_log(text).bad, 0u);
}

TEST(WriteOps, EmptyListAndBadDataset) {
  Device d;
  EXPECT_EQ(write_ops(d.data(), d.root(), "Not Valid", {}, d.env), 0u);
  EXPECT_FALSE(std::filesystem::exists(d.root()));
  EXPECT_EQ(write_ops(d.data(), d.root(), "Not Valid", {Op{"n", "f", 1}}, d.env).error(), "bad dataset: Not Valid");
  EXPECT_FALSE(std::filesystem::exists(d.root()));
  auto held = d.cell.lock();
  EXPECT_FALSE(held->slot());  // the id check comes before the clock
}

TEST(WriteOps, TornLastLineIsKeptApart) {
  Device d;
  const std::string old = std::string(kHeader) + "\n" + line("n", "a", 1, stamp(kBase - 5)) + "\n" + R"({"r":"n","f":"b)";
  put_file(d.log(), old);
  ASSERT_EQ(d.write({Op{"n", "c", 3}}), 1u);
  const std::string text = get_file(d.log());
  EXPECT_EQ(text, old + "\n" + line("n", "c", 3, stamp(kBase)) + "\n");
  const ParsedLog p = parse_log(text);
  EXPECT_EQ(p.entries.size(), 2u);
  EXPECT_EQ(p.bad, 1u);
  EXPECT_EQ(d.records(), R"({"n":{"a":1,"c":3}})");

  // An existing but empty log gets no header.
  Device e;
  put_file(e.log(), "");
  ASSERT_EQ(e.write({Op{"n", "c", 3}}), 1u);
  EXPECT_EQ(get_file(e.log()), line("n", "c", 3, stamp(kBase)) + "\n");
}

TEST(WriteOps, FailuresReportTheirText) {
  Device d;
  std::filesystem::create_directories(d.log());
  EXPECT_EQ(d.write({Op{"n", "c", 3}}).error(), "Is a directory (os error 21)");

  Device e;
  put_file(e.root() / kDs / "log", "a file where the folder goes");
  EXPECT_EQ(e.write({Op{"n", "c", 3}}).error(), "Not a directory (os error 20)");
}

TEST(WriteOps, ARootTheWriteMayNotMakeMustBeThere) {
  Device d;
  d.env.make_root = false;
  const auto r = d.write({Op{"n", "c", 3}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "sync folder missing: " + d.root().string());
  EXPECT_FALSE(std::filesystem::exists(d.root()));
  // Inside a root that is there, the dataset's folders are made as ever.
  std::filesystem::create_directories(d.root());
  ASSERT_EQ(d.write({Op{"n", "c", 3}}), 1u);
  // The failed write's stamp is spent.
  EXPECT_EQ(get_file(d.log()), std::string(kHeader) + "\n" + line("n", "c", 3, stamp(kBase, 1)) + "\n");
}

TEST(WriteOps, FailsRatherThanWriteAStampNoReaderTakes) {
  Device d;
  // A valid stamp at the very end of what the format can say, read on a machine whose own
  // clock has got there too.
  d.now = 253402300799999;
  put_file(d.log("b.jsonl"), line("n", "a", 1, format_stamp(Hlc{"b", 253402300799999, 9998})) + "\n");
  ASSERT_TRUE(read_dataset(d.data(), d.root(), kDs, d.env));
  const auto r = d.write({Op{"n", "a", 2}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "clock out of range: 10000-01-01T00:00:00.000Z/0000/me-0001");
  EXPECT_FALSE(std::filesystem::exists(d.log()));
}

TEST(WriteOps, AStampFarAheadOfTheWallClockMergesButDoesNotCarryTheClock) {
  constexpr std::int64_t kHour = 3'600'000;
  const std::string far_future = "9999-12-31T23:59:59.999Z/9999/zz";
  struct Case {
    const char* what;
    std::vector<std::string> seen;  // stamps of other devices' lines
    std::string written;            // this device's next stamp
  };
  const Case cases[] = {
      {"a far-future stamp alone", {far_future}, stamp(kBase)},
      {"a device an hour ahead is still followed", {format_stamp(Hlc{"b", kBase + kHour, 3})}, stamp(kBase + kHour, 5)},
      {"beside a far-future stamp too", {far_future, format_stamp(Hlc{"b", kBase + kHour, 3})}, stamp(kBase + kHour, 5)},
      {"six days ahead is followed", {format_stamp(Hlc{"b", kBase + 144 * kHour, 0})}, stamp(kBase + 144 * kHour, 2)},
      {"eight days ahead is not", {format_stamp(Hlc{"b", kBase + 192 * kHour, 0})}, stamp(kBase)},
  };
  for (const auto& c : cases) {
    Device d;
    std::string log;
    for (std::size_t i = 0; i < c.seen.size(); ++i)
      log += line(fmt::format("n{}", i), "name", fmt::format("far {}", i), c.seen[i]) + "\n";
    put_file(d.log("b.jsonl"), log);
    // Every line merges as it stands, the far-future one included.
    EXPECT_EQ(d.records(), c.seen.size() == 1 ? R"({"n0":{"name":"far 0"}})" : R"({"n0":{"name":"far 0"},"n1":{"name":"far 1"}})")
        << c.what;
    ASSERT_EQ(d.write({Op{"n9", "name", "mine"}}), 1u) << c.what;
    EXPECT_TRUE(get_file(d.log()).ends_with(line("n9", "name", "mine", c.written) + "\n")) << c.what << "\n" << get_file(d.log());
    // Reading again changes nothing of that: the next write is still stamped sanely.
    d.records();
    ASSERT_EQ(d.write({Op{"n9", "name", "again"}}), 1u) << c.what;
  }
}

TEST(Partition, Table) {
  const auto e = [](std::string r, std::optional<std::string> f, json v, std::string t, std::size_t seq) {
    return LogEntry{std::move(r), std::move(t), std::move(f), std::move(v), seq};
  };
  const std::string s1 = stamp(kBase + 1), s2 = stamp(kBase + 2), s3 = stamp(kBase + 3);
  const std::vector<LogEntry> entries = {
      e("a", std::nullopt, nullptr, s2, 0),  // live tombstone
      e("a", std::nullopt, nullptr, s1, 1),  // older tombstone: dead
      e("a", "x", 1, s1, 2),                 // never competes with the tombstone
      e("b", "x", 1, s3, 3),                 // first of two identical lines: live
      e("b", "x", 1, s3, 4),                 // dead
      e("b", "x", "B", s2, 5),               // older: dead
      e("c", "x", "A", s1, 6),               // loses the tie-break: dead
      e("c", "x", "B", s1, 7),               // live
  };
  const Partition p = partition_live(entries);
  std::vector<std::size_t> live, dead;
  for (const auto& x : p.live) live.push_back(x.seq);
  for (const auto& x : p.dead) dead.push_back(x.seq);
  EXPECT_EQ(live, (std::vector<std::size_t>{2, 7, 0, 3}));  // by stamp, then seq
  EXPECT_EQ(dead, (std::vector<std::size_t>{1, 6, 5, 4}));
  EXPECT_EQ(count_live(entries), 4u);
  EXPECT_EQ(month_key(s1), "202405");
}

// An own log of `total` entries spread over `keys` fields of one record.
std::string log_of(std::size_t total, std::size_t keys, std::int64_t start, std::int64_t step) {
  std::string text = std::string(kHeader) + "\n";
  for (std::size_t i = 0; i < total; ++i)
    text += line("n", fmt::format("f{:02}", i % keys), static_cast<int>(i), stamp(start + static_cast<std::int64_t>(i) * step)) + "\n";
  return text;
}

TEST(Compaction, TriggerMovesDeadLinesToMonthlyHistory) {
  Device d;
  // 299 old lines over 20 fields, half in December, half in January.
  const std::int64_t dec = 1733011200000;  // 2024-12-01
  put_file(d.log(), log_of(299, 20, dec, 3600'000 * 24 / 4));  // 75 days: Dec, Jan, Feb
  d.now = dec + 100LL * 86400'000;
  const std::string before = d.records();
  ASSERT_EQ(d.write({Op{"n", "f00", "last"}}), 1u);  // 300 entries, 20 live: 300 > 280
  const std::string text = get_file(d.log());
  const ParsedLog p = parse_log(text);
  EXPECT_EQ(p.entries.size(), 20u);
  EXPECT_TRUE(text.starts_with(std::string(kHeader) + "\n"));
  for (std::size_t i = 1; i < p.entries.size(); ++i) EXPECT_LT(p.entries[i - 1].t, p.entries[i].t);
  std::size_t moved = 0;
  std::vector<std::string> months;
  for (const auto& f : std::filesystem::directory_iterator(d.log("_history"))) {
    months.push_back(f.path().filename().string());
    moved += parse_log(get_file(f.path())).entries.size();
  }
  std::sort(months.begin(), months.end());
  EXPECT_EQ(months, (std::vector<std::string>{"me-0001-202412.jsonl", "me-0001-202501.jsonl", "me-0001-202502.jsonl"}));
  EXPECT_EQ(moved, 280u);
  const json after = json::parse(d.records());
  json expect = json::parse(before);
  expect["n"]["f00"] = "last";
  EXPECT_EQ(after, expect);
}

TEST(Compaction, NotDueAtTheBoundary) {
  Device d;
  put_file(d.log(), log_of(279, 20, kBase - 100000, 10));
  ASSERT_EQ(d.write({Op{"n", "f00", "last"}}), 1u);  // 280 entries, 20 live: not more than 280
  EXPECT_EQ(parse_log(get_file(d.log())).entries.size(), 280u);
  EXPECT_FALSE(std::filesystem::exists(d.log("_history")));
}

TEST(Compaction, KeptCountsDecideLikeAFullCount) {
  // One field written again and again: compaction is due when the log holds
  // more than 4 x 1 + 200 entries, whether counts were kept or not.
  Device d;
  std::size_t expected_entries = 0, live = 1;
  for (int i = 0; i < 700; ++i) {
    ASSERT_EQ(d.write({Op{"n", "f", i}}), 1u);
    ++expected_entries;
    if (compaction_due(expected_entries, live)) expected_entries = live;
    if (i == 350) {
      // Someone else appends to the log (as an adoption does): counted afresh.
      const std::string extra = line("n", "g", 1, stamp(kBase - 1)) + "\n" + line("n", "g", 2, stamp(kBase - 2)) + "\n";
      ASSERT_TRUE(append_file(d.log(), extra));
      expected_entries += 2;
      live = 2;
    }
    const std::size_t entries = parse_log(get_file(d.log())).entries.size();
    ASSERT_EQ(entries, expected_entries) << "after write " << i;
  }
  EXPECT_EQ(d.records(), R"({"n":{"f":699,"g":1}})");
}

TEST(Compaction, CompactLogDirectly) {
  Device d;
  const Dataset ds = d.ds();
  EXPECT_EQ(*compact_log(ds, "me-0001"), (std::pair<std::size_t, std::size_t>{0, 0}));  // no log

  const std::string dup = line("n", "a", 1, stamp(kBase));
  put_file(d.log(), "junk\n" + dup + "\n" + dup + "\n" + kHeader + "\n" + line("n", std::nullopt, nullptr, stamp(kBase - 9)) +
                        "\n" + line("n", std::nullopt, nullptr, stamp(kBase - 10)) + "\n");
  const std::string before = d.records();
  EXPECT_EQ(*compact_log(ds, "me-0001"), (std::pair<std::size_t, std::size_t>{2, 2}));
  EXPECT_EQ(get_file(d.log()), std::string(kHeader) + "\n" + line("n", std::nullopt, nullptr, stamp(kBase - 9)) + "\n" +
                                   dup + "\n");
  EXPECT_EQ(get_file(d.log("_history") / "me-0001-202405.jsonl"),
            line("n", std::nullopt, nullptr, stamp(kBase - 10)) + "\n" + dup + "\n");
  EXPECT_EQ(d.records(), before);

  // A log of a newer format is left alone.
  const std::string newer = std::string(R"({"cindral":"log","v":2})") + "\n" + dup + "\n" + dup + "\n";
  put_file(d.log(), newer);
  EXPECT_EQ(*compact_log(ds, "me-0001"), (std::pair<std::size_t, std::size_t>{0, 0}));
  EXPECT_EQ(get_file(d.log()), newer);
}

TEST(Compaction, FailedHistoryAppendLeavesTheLogAlone) {
  Device d;
  const std::string text = log_of(300, 2, kBase - 100000, 10);
  put_file(d.log(), text);
  put_file(d.log("_history"), "a file where the history folder goes");
  const auto r = compact_log(d.ds(), "me-0001");
  ASSERT_FALSE(r);
  EXPECT_EQ(get_file(d.log()), text);
  // The write that triggers it still answers its count.
  ASSERT_EQ(d.write({Op{"n", "f00", 1}}), 1u);
  EXPECT_EQ(parse_log(get_file(d.log())).entries.size(), 301u);
}

TEST(Durability, AnAnsweredWriteIsOnTheDiskFirst) {
  Device d;
  planted::Trace trace(d.root() / kDs / "log");
  ASSERT_EQ(d.write({Op{"n", "f", 1}}), 1u);
  // The folders made for the new log are flushed into their parents, the log's own name
  // into its folder, and its lines before the answer.
  EXPECT_EQ(trace.take(), (std::vector<std::string>{
                              "sync_folder ../../../../..", "sync_folder ../../../..", "sync_folder ../../..",
                              "sync_folder ../..", "sync_folder ..", "open me-0001.jsonl", "create me-0001.jsonl", "write me-0001.jsonl",
                              "sync_data me-0001.jsonl", "sync_folder .", "remove me-0001.jsonl.tmp"}));
  ASSERT_EQ(d.write({Op{"n", "f", 2}}), 1u);
  EXPECT_EQ(trace.take(), (std::vector<std::string>{"open me-0001.jsonl", "write me-0001.jsonl", "sync_data me-0001.jsonl",
                                                    "remove me-0001.jsonl.tmp"}));
  // Lines that may not have reached the disk are no saved change.
  trace.failing["sync_data me-0001.jsonl"] = EIO;
  EXPECT_EQ(d.write({Op{"n", "f", 3}}).error(), "Input/output error (os error 5)");
}

TEST(Durability, HistoryIsOnTheDiskBeforeTheLogIsReplaced) {
  Device d;
  put_file(d.log(), log_of(300, 20, kBase - 100000, 10));
  put_file(d.log("me-0001.jsonl.tmp"), "left by a compaction that was killed");
  planted::Trace trace(d.root() / kDs / "log");
  ASSERT_EQ(d.write({Op{"n", "f00", "last"}}), 1u);
  const std::vector<std::string> calls = trace.take();
  const auto at = [&](const std::string& call) { return std::find(calls.begin(), calls.end(), call) - calls.begin(); };
  const auto history = at("sync_data _history/me-0001-202405.jsonl");
  ASSERT_LT(history, static_cast<std::ptrdiff_t>(calls.size())) << ::testing::PrintToString(calls);
  const std::vector<std::string> replace(calls.begin() + at("create me-0001.jsonl.tmp") - 1, calls.end());
  EXPECT_EQ(replace, (std::vector<std::string>{"remove me-0001.jsonl.tmp", "create me-0001.jsonl.tmp", "write me-0001.jsonl.tmp",
                                               "sync me-0001.jsonl.tmp", "rename me-0001.jsonl", "sync_folder ."}));
  EXPECT_LT(history, at("create me-0001.jsonl.tmp"));
  EXPECT_EQ(parse_log(get_file(d.log())).entries.size(), 20u);
  EXPECT_FALSE(std::filesystem::exists(d.log("me-0001.jsonl.tmp")));

  // A replacement that can't be flushed is never renamed into place.
  const std::string whole = log_of(300, 20, kBase - 100000, 10);
  put_file(d.log(), whole);
  trace.failing["sync me-0001.jsonl.tmp"] = EIO;
  EXPECT_EQ(compact_log(d.ds(), "me-0001").error(), "Input/output error (os error 5)");
  EXPECT_EQ(get_file(d.log()), whole);
}

TEST(Durability, ACompactionStoppedBeforeItsNewLogLeavesEachHistoryLineOnce) {
  Device d;
  // Stopped between its two steps, as a kill there would: the history holds the dead lines,
  // the log all of them still.
  put_file(d.log(), log_of(300, 20, kBase - 100000, 10));
  planted::Trace trace(d.root() / kDs / "log");
  trace.failing["rename me-0001.jsonl"] = EIO;
  ASSERT_FALSE(compact_log(d.ds(), "me-0001"));
  trace.failing.clear();
  const std::filesystem::path history = d.log("_history") / "me-0001-202405.jsonl";
  EXPECT_EQ(parse_log(get_file(history)).entries.size(), 280u);
  // The history ends in half a line besides (an append cut short). The next write makes one
  // more line dead and compacts again.
  ASSERT_TRUE(append_file(history, R"({"r":"n","f":"f00","v":)"));
  ASSERT_EQ(d.write({Op{"n", "f00", "a"}}), 1u);
  EXPECT_EQ(parse_log(get_file(d.log())).entries.size(), 20u);
  const ParsedLog kept = parse_log(get_file(history));
  std::map<std::string, int> seen;
  for (const LogEntry& e : kept.entries) ++seen[record_line(e)];
  EXPECT_EQ(seen.size(), 281u);
  for (const auto& [text, n] : seen) EXPECT_EQ(n, 1) << text;
  EXPECT_EQ(kept.bad, 1u);  // the cut line, alone on its line
}

TEST(Durability, ALeftoverTemporaryFileGoesWithTheNextWrite) {
  Device d;
  ASSERT_EQ(d.write({Op{"n", "f", 1}}), 1u);
  put_file(d.log("me-0001.jsonl.tmp"), "half a compaction");
  ASSERT_EQ(d.write({Op{"n", "f", 2}}), 1u);
  EXPECT_FALSE(std::filesystem::exists(d.log("me-0001.jsonl.tmp")));
}

TEST(Planted, NothingOutsideTheFolderIsWrittenAndNoWriteBlocks) {
  enum class Kind { link, fifo, socket };
  struct Case {
    const char* what;
    const char* name;  // under log/
    Kind kind;
    bool due;                  // the log is due for compaction
    const char* error;         // of the write; nullptr: it succeeds
    std::size_t entries_after; // in the own log when it is a file
  };
  const Case cases[] = {
      {"link at the own log", "me-0001.jsonl", Kind::link, false, "me-0001.jsonl is not a regular file", 0},
      {"FIFO at the own log", "me-0001.jsonl", Kind::fifo, false, "me-0001.jsonl is not a regular file", 0},
      {"socket at the own log", "me-0001.jsonl", Kind::socket, false, "me-0001.jsonl is not a regular file", 0},
      {"link at the temporary name", "me-0001.jsonl.tmp", Kind::link, true, nullptr, 20},
      {"FIFO at the temporary name", "me-0001.jsonl.tmp", Kind::fifo, true, nullptr, 20},
      {"link at the history folder", "_history", Kind::link, true, nullptr, 301},
      {"link at a history file", "_history/me-0001-202405.jsonl", Kind::link, true, nullptr, 301},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Device d;
    planted::Outside outside(d.tmp / "outside");
    const auto before = outside.contents();
    if (c.due) put_file(d.log(), log_of(300, 20, kBase - 100000, 10));
    const auto at = d.log(c.name);
    std::vector<std::filesystem::path> fifos;
    switch (c.kind) {
      case Kind::link: planted::link(at, std::string(c.name) == "_history" ? outside.dir : outside.victim); break;
      case Kind::fifo: planted::fifo(at), fifos.push_back(at); break;
      case Kind::socket: planted::socket_file(at); break;
    }
    const auto r = planted::within_limit([&] { return d.write({Op{"n", "f00", "new"}}); }, fifos);
    if (c.error) {
      EXPECT_EQ(r.error(), c.error);
    } else {
      EXPECT_EQ(r.value_or(0), 1u);
      EXPECT_EQ(parse_log(get_file(d.log())).entries.size(), c.entries_after);
    }
    EXPECT_EQ(outside.contents(), before);
  }
}

TEST(Planted, ALinkInPlaceOfAFolderBelowTheRootIsRefusedAndNothingIsWritten) {
  struct Case {
    const char* what;
    const char* folder;  // below the root, replaced by a link to a folder outside
    bool due;            // the own log is there and due for compaction
  };
  const Case cases[] = {
      {"link at the dataset folder", "apps/qlr/library", false},
      {"link at the log folder", "apps/qlr/library/log", false},
      {"link at a folder above the dataset", "apps", false},
      {"link at the log folder of a log due for compaction", "apps/qlr/library/log", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Device d;
    planted::Outside outside(d.tmp / "outside");
    // The outside folder looks like a dataset of its own, with a log where ours would be.
    const std::string theirs = std::string(kHeader) + "\n" + line("x", "f", 1, stamp(kBase - 5)) + "\n";
    std::filesystem::create_directories(d.root());
    if (c.due) {
      put_file(outside.dir / "me-0001.jsonl", log_of(300, 20, kBase - 100000, 10));
    } else {
      put_file(outside.dir / "log-of-theirs.jsonl", theirs);
    }
    const auto before = outside.contents();
    planted::link(d.root() / c.folder, outside.dir);
    const std::string text = fmt::format("{} is a link, not a folder", c.folder);

    const auto written = d.write({Op{"n", "f", "new"}});
    EXPECT_EQ(written ? "written" : written.error(), text);
    const auto read = read_dataset(d.data(), d.root(), kDs, d.env);
    EXPECT_EQ(read ? "read" : read.error(), text);
    EXPECT_EQ(dataset_sig(d.root(), kDs).value_or("?"), "");
    EXPECT_EQ(outside.contents(), before);
  }
}

TEST(Planted, AFolderSwappedForALinkDuringCompactionKeepsTheLogInside) {
  Device d;
  planted::Outside outside(d.tmp / "outside");
  put_file(d.log(), log_of(300, 20, kBase - 100000, 10));
  const auto before = outside.contents();
  // Just as the compacted log is made under its temporary name, someone moves the log
  // folder aside and puts a link to their own folder in its place.
  const std::filesystem::path log_dir = d.log().parent_path(), moved = log_dir.parent_path() / "moved";
  bool swapped = false;
  set_file_call_hook([&](FileCall call, const std::filesystem::path& path) {
    if (call == FileCall::create && path.filename() == "me-0001.jsonl.tmp" && !swapped) {
      swapped = true;
      std::filesystem::rename(log_dir, moved);
      std::filesystem::create_symlink(outside.dir, log_dir);
    }
    return 0;
  });
  const auto r = compact_log(d.ds(), "me-0001");
  set_file_call_hook({});
  ASSERT_TRUE(swapped);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(outside.contents(), before);
  // The log was compacted where it lay when the compaction began.
  EXPECT_EQ(parse_log(get_file(moved / "me-0001.jsonl")).entries.size(), 20u);
}

TEST(Planted, ReadsPassOverSpecialFilesWithoutBlocking) {
  Device d;
  planted::Outside outside(d.tmp / "outside");
  ASSERT_EQ(d.write({Op{"n", "f", 1}}), 1u);
  planted::fifo(d.log("pipe-1.jsonl"));
  planted::socket_file(d.log("sock-1.jsonl"));
  planted::link(d.log("link-1.jsonl"), outside.victim);
  const auto r = planted::within_limit([&] { return read_dataset(d.data(), d.root(), kDs, d.env); }, {d.log("pipe-1.jsonl")});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->files, std::vector<std::string>{"me-0001.jsonl"});
  EXPECT_EQ(r->records.dump(), R"({"n":{"f":1}})");
  // Asked for by name, a special file or a link is an error, never a wait.
  const auto fifo = planted::within_limit([&] { return read_opt(d.log("pipe-1.jsonl")); }, {d.log("pipe-1.jsonl")});
  EXPECT_EQ(fifo.error(), "pipe-1.jsonl is not a regular file");
  EXPECT_EQ(read_opt(d.log("sock-1.jsonl")).error(), "sock-1.jsonl is not a regular file");
  EXPECT_EQ(read_opt(d.log("link-1.jsonl")).error(), "link-1.jsonl is not a regular file");
  EXPECT_EQ(**read_opt(d.log("link-1.jsonl"), Links::follow), "not yours\n");
}

}  // namespace
}  // namespace cindral
