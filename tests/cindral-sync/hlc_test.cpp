/*
 * Checks the logical clock that stamps records and the device id that ends each stamp. Table tests
 * drive hlc_tick and hlc_observe with given wall times, so their results don't depend on the real
 * clock, and a seeded run compares the text order of stamps with the order of time and counter.
 * The id tests follow a host name through slug and suffix into cindral-device.json, and the Clock
 * tests follow the id from that file into a ClockCell. A cell keeps its state between locks, so
 * the order of the holders matters there.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <stdexcept>

#include <fmt/format.h>

#include "cindral/app.hpp"
#include "cindral/hlc.hpp"
#include "cindral/store.hpp"
#include "test_util.hpp"

namespace cindral {
namespace {

using test::get_file;
using test::put_file;
using test::TempDir;

Hlc clock_at(std::int64_t ms, std::uint32_t counter) { return Hlc{"dev", ms, counter}; }

std::string stamp_of(std::int64_t ms, std::uint32_t counter) { return format_stamp(Hlc{"x", ms, counter}); }

// A later wall time is taken over with counter 0; otherwise the time stays and the counter goes up
// by one. The counter has four digits in a stamp, so after 9999 it carries into the time:
// 1000/9999 at 1000 becomes 1001/0.
TEST(Hlc, TickTable) {
  struct Case {
    std::int64_t ms;
    std::uint32_t counter;
    std::int64_t now;
    std::int64_t want_ms;
    std::uint32_t want_counter;
  };
  const Case cases[] = {
      {999, 5, 1000, 1000, 0},
      {1000, 5, 1000, 1000, 6},
      {1000, 9999, 1000, 1001, 0},
      {1000, 3, 900, 1000, 4},  // the wall clock went back
  };
  for (const auto& c : cases) {
    Hlc h = clock_at(c.ms, c.counter);
    hlc_tick(h, c.now);
    EXPECT_EQ(h.ms, c.want_ms) << c.ms << "/" << c.counter << " at " << c.now;
    EXPECT_EQ(h.counter, c.want_counter) << c.ms << "/" << c.counter << " at " << c.now;
  }
}

// The latest of the clock's time, the seen time and the wall time wins. The counter goes one past
// the highest counter at that time, or to 0 when the wall time alone is latest: 1000/2 seeing
// 1000/7 gives 1000/8, and 500/2 seeing 600/1 at 700 gives 700/0. An ignored stamp doesn't even
// tick the clock, so 1000/2 stays 1000/2.
TEST(Hlc, ObserveTable) {
  struct Case {
    std::int64_t ms;
    std::uint32_t counter;
    std::string seen;
    std::int64_t now;
    std::int64_t want_ms;
    std::uint32_t want_counter;
  };
  const std::vector<Case> cases = {
      {1000, 2, stamp_of(1000, 7), 990, 1000, 8},
      {1000, 2, stamp_of(1200, 9999), 1100, 1201, 0},
      {1000, 2, stamp_of(900, 50), 950, 1000, 3},
      {500, 2, stamp_of(600, 1), 700, 700, 0},
      {1000, 9, stamp_of(1000, 3), 0, 1000, 10},
      {1000, 9999, stamp_of(1000, 1), 0, 1001, 0},
      // Stamps whose fields can't name an instant are ignored.
      {1000, 2, "2024-13-01T00:00:00.000Z/0000/x", 5, 1000, 2},
      {1000, 2, "2024-00-01T00:00:00.000Z/0000/x", 5, 1000, 2},
      {1000, 2, "2023-02-29T00:00:00.000Z/0000/x", 5, 1000, 2},
      {1000, 2, "2024-04-31T00:00:00.000Z/0000/x", 5, 1000, 2},
      {1000, 2, "2024-01-00T00:00:00.000Z/0000/x", 5, 1000, 2},
      {1000, 2, "2024-01-01T24:00:00.000Z/0000/x", 5, 1000, 2},
      {1000, 2, "2024-01-01T00:60:00.000Z/0000/x", 5, 1000, 2},
      {1000, 2, "2024-01-01T00:00:60.000Z/0000/x", 5, 1000, 2},
      {1000, 2, "9999-99-99T99:99:99.999Z/9999/x", 5, 1000, 2},
      {1000, 2, "not a stamp", 5, 1000, 2},
      {0, 0, "2024-02-29T00:00:00.000Z/0004/x", 5, 1709164800000, 5},
  };
  for (const auto& c : cases) {
    Hlc h = clock_at(c.ms, c.counter);
    hlc_observe(h, c.seen, c.now);
    EXPECT_EQ(h.ms, c.want_ms) << c.seen;
    EXPECT_EQ(h.counter, c.want_counter) << c.seen;
  }
}

TEST(Hlc, FormatStamp) {
  EXPECT_EQ(format_stamp(Hlc{"a", 0, 0}), "1970-01-01T00:00:00.000Z/0000/a");
  EXPECT_EQ(format_stamp(Hlc{"a", -1, 12}), "1969-12-31T23:59:59.999Z/0012/a");
  EXPECT_EQ(format_stamp(Hlc{"phone-4kq2", 1714557600123, 42}), "2024-05-01T10:00:00.123Z/0042/phone-4kq2");
  // Year 10000 can be written but isn't valid: its fifth digit shifts the fields, and as text it
  // would sort before 9999.
  EXPECT_EQ(format_stamp(Hlc{"a", 253402300800000, 0}), "10000-01-01T00:00:00.000Z/0000/a");
  EXPECT_FALSE(is_valid_stamp(format_stamp(Hlc{"a", 253402300800000, 0})));
}

TEST(Hlc, StampRoundTripAndByteOrder) {
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<std::int64_t> ms_dist(0, 253402300799999);  // through 9999-12-31
  std::uniform_int_distribution<std::uint32_t> counter_dist(0, 9999);
  std::vector<std::pair<std::string, std::pair<std::int64_t, std::uint32_t>>> seen;
  for (int i = 0; i < 20000; ++i) {
    // Mostly spread, sometimes close together so that counters decide.
    const std::int64_t ms = i % 4 == 0 && !seen.empty() ? seen.back().second.first + (i % 3) : ms_dist(rng);
    const std::uint32_t counter = counter_dist(rng);
    const std::string s = format_stamp(Hlc{"dev-1", ms, counter});
    ASSERT_TRUE(is_valid_stamp(s)) << s;
    ASSERT_TRUE(stamp_in_range(s)) << s;
    ASSERT_EQ(stamp_ms(s), ms) << s;
    // The time takes 24 characters and the slash one more, so the counter's four digits start at
    // 25.
    ASSERT_EQ(std::stoul(s.substr(25, 4)), counter) << s;
    seen.push_back({s, {ms, counter}});
  }
  for (std::size_t i = 1; i < seen.size(); ++i) {
    const auto& a = seen[i - 1];
    const auto& b = seen[i];
    // Compares neighbours, since the close times are made from the stamp just before. The device
    // id is the same throughout, so only time and counter can decide.
    ASSERT_EQ(a.first < b.first, a.second < b.second) << a.first << " vs " << b.first;
  }
}

// Letters are lower-cased, each run of other characters becomes one dash, and a .local at the end
// is dropped. The cut at 20 characters comes before the dashes at the ends are trimmed: a to s and
// a dash fill 20, and losing the dash leaves 19. A name with nothing left becomes dev.
TEST(DeviceId, SlugsAndSuffix) {
  const std::pair<std::string, std::string> cases[] = {
      {"Studio-Mac.local", "studio-mac"},
      {"Office PC #2", "office-pc-2"},
      {"한국어노트북", "dev"},
      {"", "dev"},
      {"---", "dev"},
      {"abcdefghijklmnopqrstuvwxyzabcd", "abcdefghijklmnopqrst"},
      {"abcdefghijklmnopqrs-tuvwxyz", "abcdefghijklmnopqrs"},
      {"STUDIO.LOCAL", "studio"},
      {".local", "dev"},
      {"my.local.box", "my-local-box"},
      {"Café Bar", "caf-bar"},
      {"\xE2\x84\xAA" "elvin", "kelvin"},  // the Kelvin sign lower-cases to k
      {"\xC4\xB0stanbul", "i-stanbul"},    // dotted capital I lower-cases to i + combining dot
      {"  spaced  out  ", "spaced-out"},
  };
  for (const auto& [host, slug] : cases) EXPECT_EQ(device_slug(host), slug) << host;
  EXPECT_EQ(id_suffix(0), "0000");
  EXPECT_EQ(id_suffix(35), "000z");
  EXPECT_EQ(id_suffix(36 * 36 * 36 * 36 - 1), "zzzz");
  EXPECT_EQ(id_suffix(36 * 36 * 36 * 36), "0000");
  // Four base-36 digits of the number modulo 1679616: 4294967295 leaves 189183, which is 4 * 46656
  // + 1 * 1296 + 35 * 36 + 3, so 41z3.
  EXPECT_EQ(id_suffix(4294967295u), "41z3");
}

TEST(DeviceId, FileKeptOrReplaced) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // none: no file
    bool kept;
  };
  // The rows with a NUL add it as a std::string of length one, because a plain literal turned into
  // a string would end there and hide the junk.
  const Case cases[] = {
      {"valid id kept", R"({"dev":"studio-4kq2","host":"Something Else"})" "\n", true},
      {"white space around is fine", "  {\"dev\":\"studio-4kq2\"}  \n", true},
      {"missing file", std::nullopt, false},
      {"upper case", R"({"dev":"Studio-4kq2"})", false},
      {"blank inside", R"({"dev":"studio 4kq2"})", false},
      {"no dev", R"({"host":"x"})", false},
      {"dev not text", R"({"dev":5})", false},
      {"not an object", R"(["studio-4kq2"])", false},
      {"not json", "studio-4kq2", false},
      {"trailing garbage", R"({"dev":"studio-4kq2"} x)", false},
      {"byte-order mark", "\xEF\xBB\xBF{\"dev\":\"studio-4kq2\"}", false},
      {"NUL and junk after the value", R"({"dev":"studio-4kq2"})" "\n" + std::string(1, '\0') + "junk", false},
      {"NUL right after the value", R"({"dev":"studio-4kq2"})" + std::string(1, '\0'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const auto file = tmp / "cindral-device.json";
    if (c.file) put_file(file, *c.file);
    const auto id = load_or_create_device_id(tmp.path(), "Office PC #2");
    ASSERT_TRUE(id) << id.error();
    if (c.kept) {
      EXPECT_EQ(*id, "studio-4kq2");
      EXPECT_EQ(get_file(file), *c.file);
    } else {
      ASSERT_EQ(id->size(), std::string("office-pc-2-0000").size());
      EXPECT_TRUE(id->starts_with("office-pc-2-"));
      EXPECT_TRUE(is_valid_device_id(*id));
      EXPECT_EQ(get_file(file), fmt::format("{{\"dev\":\"{}\",\"host\":\"Office PC #2\"}}\n", *id));
      // Another host name changes nothing now: the id comes from the file that the first call
      // wrote.
      EXPECT_EQ(*load_or_create_device_id(tmp.path(), "other"), *id);
    }
  }
}

TEST(DeviceId, UnusableFolderIsAnError) {
  TempDir tmp;
  put_file(tmp / "data", "a file, not a folder");
  const auto id = load_or_create_device_id(tmp / "data", "host");
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error(), "Not a directory (os error 20)");
}

// The order is COMPUTERNAME, HOSTNAME, the platform's name, then desktop. A COMPUTERNAME that is
// set but blank leads straight to the platform's name, past HOSTNAME. Names from the environment
// are kept as they are, while the platform's is trimmed.
TEST(HostName, SourcesInOrder) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string platform;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"computer name first", {{"COMPUTERNAME", "Box"}, {"HOSTNAME", "other"}}, "plat", "Box"},
      {"kept exactly as it stands", {{"COMPUTERNAME", "  My Box \n"}}, "plat", "  My Box \n"},
      {"blank computer name skips host name", {{"COMPUTERNAME", " \t"}, {"HOSTNAME", "other"}}, "plat", "plat"},
      {"host name next", {{"HOSTNAME", "linux-box"}}, "plat", "linux-box"},
      {"blank host name", {{"HOSTNAME", "\xE3\x80\x80"}}, "plat", "plat"},
      {"platform name trimmed", {}, "  Studio-Mac \n", "Studio-Mac"},
      {"nothing at all", {}, " \n", "desktop"},
  };
  for (const auto& c : cases) {
    HostProbe probe;
    probe.env = [&](const char* name) -> std::optional<std::string> {
      // An unset variable must answer nullopt and a blank one its text, since the two lead to
      // different sources.
      const auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    probe.platform = [&] { return c.platform; };
    EXPECT_EQ(host_name(probe), c.want) << c.name;
  }
  EXPECT_FALSE(host_name().empty());
}

TEST(HostName, CapturesAProgramsOutput) {
  static const char* const argv[] = {"echo", "Studio-Mac", nullptr};
  EXPECT_EQ(detail::capture_stdout("/bin/echo", argv), "Studio-Mac\n");
  // A program that can't be started gives nullopt, which keeps it apart from one that ran and
  // printed nothing.
  static const char* const none[] = {"none", nullptr};
  EXPECT_EQ(detail::capture_stdout("/nonexistent/program", none), std::nullopt);
}

// An exception that leaves the scope while the cell is held poisons it for good, as the stamping
// may have stopped halfway. Later locks answer an error instead of handing out the clock.
TEST(Clock, PoisonedAfterAFailedHolder) {
  ClockCell cell;
  {
    auto held = cell.lock();
    ASSERT_TRUE(held);
    held->slot() = Hlc{"a", 1, 0};
  }
  EXPECT_FALSE(cell.poisoned());
  try {
    auto held = cell.lock();
    ASSERT_TRUE(held);
    throw std::runtime_error("failed while stamping");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(cell.poisoned());
  const auto again = cell.lock();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "clock poisoned");

  // Reads and writes that need the clock fail from then on and write nothing.
  TempDir tmp;
  StoreEnv env;
  env.clock = &cell;
  const auto read = read_dataset(tmp / "data", tmp / "root", "apps/qlr/library", env);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "clock poisoned");
  const auto wrote = write_ops(tmp / "data", tmp / "root", "apps/qlr/library", {Op{"r", "f", 1}}, env);
  ASSERT_FALSE(wrote);
  EXPECT_EQ(wrote.error(), "clock poisoned");
  EXPECT_FALSE(std::filesystem::exists(tmp / "root"));

  // A holder that caught its own exception is not a failed holder.
  ClockCell other;
  {
    // The guard is released after the catch has ended, with no exception under way, so the cell
    // stays usable.
    auto held = other.lock();
    try {
      throw std::runtime_error("handled");
    } catch (const std::runtime_error&) {
    }
  }
  EXPECT_FALSE(other.poisoned());
}

TEST(Clock, StartsFromTheDeviceFileOnce) {
  TempDir tmp;
  put_file(tmp / "data" / "cindral-device.json", R"({"dev":"studio-4kq2"})");
  ClockCell cell;
  {
    auto held = cell.lock();
    auto clock = ensure_clock(*held, tmp / "data");
    ASSERT_TRUE(clock);
    // Time 0 and counter 0 are below any present wall time, so the first tick takes the wall time
    // over.
    EXPECT_EQ(**clock, (Hlc{"studio-4kq2", 0, 0}));
  }
  // The slot is already filled, so the changed file must not be looked at: an id that changed
  // midway would put two devices' names on one clock's stamps.
  put_file(tmp / "data" / "cindral-device.json", R"({"dev":"other-0000"})");
  auto held = cell.lock();
  EXPECT_EQ((*ensure_clock(*held, tmp / "data"))->dev, "studio-4kq2");

  // A data folder that can't hold the device file leaves the clock empty.
  ClockCell empty;
  put_file(tmp / "file", "x");
  auto h2 = empty.lock();
  const auto failed = ensure_clock(*h2, tmp / "file");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Not a directory (os error 20)");
  EXPECT_FALSE(h2->slot());
  EXPECT_EQ(hlc_new("Bad Id").error(), "bad device id: Bad Id");
}

}  // namespace
}  // namespace cindral
