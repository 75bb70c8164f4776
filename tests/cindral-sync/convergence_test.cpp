// Simulated devices edit one dataset and hand each other copies of their
// logs in any order, late, twice, or not at all until the end. Once every
// device holds every other device's latest log, all of them must show the
// same records, and those of a plain last-writer-wins model of every line
// ever written.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <random>

#include <fmt/format.h>

#include "cindral/app.hpp"
#include "cindral/compact.hpp"
#include "test_util.hpp"

namespace cindral {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::get_file;
using test::put_file;

// Seeds that once failed stay here for good.
const std::vector<std::uint64_t> kRegressionSeeds = {};

constexpr const char* kDs = "apps/qlr/library";
// At most 79 steps of 0 to 39 ms and skews of up to 3000 ms put stamps on both sides of the new
// year, where year, month and day change together and text order must still follow time.
constexpr std::int64_t kStart = 1735689599000;  // a second before 2025-01-01

// Keeps objects that have a "t" and are not headers. A torn line without its closing brace parses
// to a discarded value instead of throwing, fails is_object and counts as no line.
std::vector<json> record_lines(const std::string& text) {
  std::vector<json> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    const json j = json::parse(text.substr(pos, nl - pos), nullptr, false);
    pos = nl + 1;
    if (j.is_object() && !j.contains("cindral") && j.contains("t")) out.push_back(j);
  }
  return out;
}

// Stamps compare as text and an empty string sorts before them all, so it answers for a missing or
// empty folder. Only files directly in the folder are read, which leaves out lines kept in
// _history.
std::string newest_stamp_in(const fs::path& log_dir) {
  std::string best;
  std::error_code ec;
  for (const auto& f : fs::directory_iterator(log_dir, ec)) {
    if (!f.is_regular_file() || f.path().extension() != ".jsonl") continue;
    for (const auto& j : record_lines(get_file(f.path()))) best = std::max(best, j["t"].get<std::string>());
  }
  return best;
}

// The model: every line ever written, merged by last writer wins.
json model_records(const std::vector<json>& lines) {
  LwwModel model;
  for (const auto& l : lines) model.add(l);
  return model.records();
}

// Held through a unique_ptr and never moved, because env.clock points at cell and env.now holds
// the device's address.
struct SimDevice {
  std::string id;
  fs::path data, root;
  ClockCell cell;
  StoreEnv env;
  std::int64_t skew = 0;
  std::size_t written = 0;
  std::string floor;      // newest stamp this device had seen at its last read
  std::string last_own;   // newest stamp it wrote

  fs::path log_dir() const { return root / kDs / "log"; }
  fs::path own_log() const { return log_dir() / (id + ".jsonl"); }
};

// One run from one seed. Every choice is a remainder of rng_, whose sequence the standard fixes,
// so a failing seed replays the same steps. Adding or reordering a draw changes what the existing
// seeds do.
class Simulation {
 public:
  explicit Simulation(std::uint64_t seed) : rng_(seed) {}

  // Empty when the run holds; otherwise what went wrong.
  std::string run() {
    const int n = 3 + static_cast<int>(rng_() % 3);
    for (int i = 0; i < n; ++i) {
      auto d = std::make_unique<SimDevice>();
      // Gives dq0, da1, dx2, dq3, da4, so the text order of the ids, which decides between stamps
      // of equal time and counter, differs from the order of creation.
      d->id = fmt::format("d{}", "qax"[i % 3]) + std::to_string(i);
      d->data = tmp_ / d->id / "data";
      d->root = tmp_ / d->id / "root";
      put_file(d->data / "cindral-device.json", fmt::format(R"({{"dev":"{}"}})", d->id));
      d->skew = static_cast<std::int64_t>(rng_() % 6001) - 3000;
      d->env.clock = &d->cell;
      SimDevice* self = d.get();
      d->env.now = [this, self] { return now_ + self->skew; };
      devices_.push_back(std::move(d));
    }
    const int steps = 30 + static_cast<int>(rng_() % 50);
    for (int step = 0; step < steps; ++step) {
      // A step of 0 ms is possible, so writes can share a millisecond and the counter has to order
      // them.
      now_ += static_cast<std::int64_t>(rng_() % 40);
      if (auto err = act(); !err.empty()) return fmt::format("step {}: {}", step, err);
    }
    if (auto err = converge("after full delivery"); !err.empty()) return err;
    // Each device compacts only its own log; the second converge then hands out the compacted logs
    // and must find the same line totals and still match the model.
    for (auto& d : devices_) {
      if (!compact_log(*resolve_dataset(d->root, kDs), d->id)) return "final compaction failed";
    }
    return converge("after compacting every log");
  }

 private:
  // Holds the bytes as they were when taken, so a delivery can put an older log over a newer one.
  struct Copy {
    std::size_t from, to;
    std::string bytes;
  };

  std::size_t pick(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }

  json random_value() {
    switch (rng_() % 7) {
      case 0: return nullptr;
      case 1: return static_cast<int>(rng_() % 5);
      case 2: return (rng_() % 4) + 0.5;
      case 3: return fmt::format("v{}", rng_() % 4);
      case 4: return json{{"k", rng_() % 3}, {"a", json::array({1, "x"})}};
      case 5: return rng_() % 2 == 0;
      default: return "노래";
    }
  }

  // Answers an empty string when all holds. One to three ops go to six records and three fields,
  // few enough for devices to collide often. Of twenty kinds, three are whole-record ops, one has
  // an empty record name and sixteen set a field.
  std::string write(SimDevice& d) {
    std::vector<Op> ops;
    std::size_t usable = 0;
    const std::size_t count = 1 + pick(3);
    for (std::size_t i = 0; i < count; ++i) {
      const std::string r = fmt::format("r{}", pick(6));
      const auto kind = pick(20);
      if (kind < 3) {
        ops.push_back(Op{r, std::nullopt, nullptr});
        ++usable;
      } else if (kind == 3) {
        ops.push_back(Op{"", "a", 1});  // dropped, not counted
      } else {
        ops.push_back(Op{r, std::string(1, "abc"[pick(3)]), random_value()});
        ++usable;
      }
    }
    const auto wrote = write_ops(d.data, d.root, kDs, ops, d.env);
    if (!wrote) return "write failed: " + wrote.error();
    if (*wrote != usable) return fmt::format("write answered {}, expected {}", *wrote, usable);
    d.written += usable;
    // With every op dropped no stamp is new, and the strict comparisons below would fail on the
    // old one.
    if (usable == 0) return {};
    const std::string newest = newest_stamp_in_own(d);
    // A device three seconds slow that has read a stamp from one three seconds fast must still
    // write after it, so wall time alone can't pass this check.
    if (!(newest > d.floor)) return fmt::format("{} stamped {} not after what it read: {}", d.id, newest, d.floor);
    if (!(newest > d.last_own)) return fmt::format("{} stamped {} not after its own {}", d.id, newest, d.last_own);
    d.last_own = newest;
    return {};
  }

  static std::string newest_stamp_in_own(const SimDevice& d) {
    std::string best;
    for (const auto& j : record_lines(get_file(d.own_log()))) best = std::max(best, j["t"].get<std::string>());
    return best;
  }

  // Of 100 rolls, 35 write, 25 take a copy, 25 deliver one, 9 read, 4 compact and 2 tear the
  // device's own log.
  std::string act() {
    SimDevice& d = *devices_[pick(devices_.size())];
    const auto roll = pick(100);
    if (roll < 35) return write(d);
    if (roll < 60) {
      // Someone takes a copy of a log now and hands it over later.
      const std::size_t from = pick(devices_.size());
      // Adds 1 to n - 1 to from, so no device is handed its own log: with three devices and from
      // 2, the sums 3 and 4 wrap to 0 and 1.
      const std::size_t to = (from + 1 + pick(devices_.size() - 1)) % devices_.size();
      if (fs::exists(devices_[from]->own_log())) copies_.push_back({from, to, get_file(devices_[from]->own_log())});
      return {};
    }
    if (roll < 85) {
      if (copies_.empty()) return {};
      const std::size_t i = pick(copies_.size());
      const Copy c = copies_[i];
      const fs::path target = devices_[c.to]->log_dir() / (devices_[c.from]->id + ".jsonl");
      if (pick(5) == 0) {
        if (!append_file(target, c.bytes)) return "append copy failed";  // duplicated lines
      } else {
        put_file(target, c.bytes);
      }
      if (pick(2) == 0) copies_.erase(copies_.begin() + static_cast<std::ptrdiff_t>(i));
      return {};
    }
    if (roll < 94) {
      const auto r = read_dataset(d.data, d.root, kDs, d.env);
      if (!r) return "read failed: " + r.error();
      // An older copy may have replaced a newer one since the last read, so the folder's newest
      // stamp can fall; what the device has seen can't, hence the max.
      d.floor = std::max(d.floor, newest_stamp_in(d.log_dir()));
      return {};
    }
    if (roll < 98) {
      const auto before = read_dataset(d.data, d.root, kDs, d.env);
      if (!compact_log(*resolve_dataset(d.root, kDs), d.id)) return "compaction failed";
      const auto after = read_dataset(d.data, d.root, kDs, d.env);
      if (!before || !after) return "read around compaction failed";
      if (before->records != after->records)
        return fmt::format("compaction changed {}: {} became {}", d.id, before->records.dump(), after->records.dump());
      return {};
    }
    // A crash in the middle of an append leaves a torn line behind.
    if (fs::exists(d.own_log()) && !append_file(d.own_log(), R"({"r":"r1","f":"a","v":12)")) return "torn append failed";
    return {};
  }

  // Replaces each copy with its owner's present log, which clears away stale and doubled copies
  // before anything is compared.
  std::string converge(const char* when) {
    for (auto& to : devices_) {
      for (auto& from : devices_) {
        if (to == from || !fs::exists(from->own_log())) continue;
        put_file(to->log_dir() / (from->id + ".jsonl"), get_file(from->own_log()));
      }
    }
    std::vector<json> every_line;
    for (auto& d : devices_) {
      std::size_t lines = 0;
      std::vector<fs::path> files = {d->own_log()};
      std::error_code ec;
      for (const auto& h : fs::directory_iterator(d->log_dir() / "_history", ec)) files.push_back(h.path());
      for (const auto& f : files) {
        for (auto& j : record_lines(get_file(f))) {
          every_line.push_back(std::move(j));
          ++lines;
        }
      }
      // Losing a line that was already overruled would leave the records right, so the count is
      // checked apart from the model. Torn lines count on neither side.
      if (lines != d->written)
        return fmt::format("{}: {} holds {} lines in its log and history, wrote {}", when, d->id, lines, d->written);
    }
    const std::string model = model_records(every_line).dump();
    for (auto& d : devices_) {
      const auto r = read_dataset(d->data, d->root, kDs, d->env);
      if (!r) return fmt::format("{}: read failed: {}", when, r.error());
      const std::string got = r->records.dump();
      if (got != model) return fmt::format("{}: {} shows\n  {}\nmodel\n  {}", when, d->id, got, model);
    }
    return {};
  }

  std::mt19937_64 rng_;
  test::TempDir tmp_{test::memory_folder()};
  std::vector<std::unique_ptr<SimDevice>> devices_;
  std::vector<Copy> copies_;
  std::int64_t now_ = kStart;
};

std::uint64_t seed_count() {
  if (const char* n = std::getenv("CINDRAL_SYNC_SEEDS")) return std::strtoull(n, nullptr, 10);
  return 1000;
}

// The seeds are run in shards so that a parallel test run spreads them; the first shard runs
// the seeds that once failed too (a check of its own over an empty list would pass having run
// nothing).
constexpr std::uint64_t kShards = 10;

class ConvergenceSeeds : public ::testing::TestWithParam<std::uint64_t> {};

// Shard k runs seeds k + 1, k + 11, k + 21 and so on. With the default count shard 0 runs 1 to 991
// and shard 9 runs 10 to 1000, so each seed runs once. A shard stops after three failures.
TEST_P(ConvergenceSeeds, AllDevicesAgreeWithTheModel) {
  if (GetParam() == 0) {
    for (const auto seed : kRegressionSeeds) {
      const std::string err = Simulation(seed).run();
      EXPECT_TRUE(err.empty()) << "seed " << seed << ": " << err;
    }
  }
  const std::uint64_t n = seed_count();
  std::size_t failures = 0;
  for (std::uint64_t seed = 1 + GetParam(); seed <= n && failures < 3; seed += kShards) {
    const std::string err = Simulation(seed).run();
    if (!err.empty()) {
      ++failures;
      ADD_FAILURE() << "failing seed " << seed << " (keep it in kRegressionSeeds): " << err;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, ConvergenceSeeds, ::testing::Range<std::uint64_t>(0, kShards));

}  // namespace
}  // namespace cindral
