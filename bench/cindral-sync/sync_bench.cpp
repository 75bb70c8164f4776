// Figures of the sync store:
// - read_dataset of 100,000 and of 1,000,000 entries in 5 device logs (about
//   9 and 94 MB), against a bare simdjson parse of the same lines: the logs'
//   bytes read into one fresh buffer, its memory taken as the read takes its
//   own, and every line parsed as one document, nothing kept. The parse, the
//   read, the read with the read command's answer text, and for reference
//   the parse into the buffer of its last round (no fresh pages) run in turn
//   within each round (the order turning from round to round), so load that
//   comes and goes weighs on all alike; each round's ratio is taken to the
//   parse of that round, and the median of the rounds' ratios is the figure. Wall clock and CPU time of all the
//   process's threads (the read parses on a second thread). Then the peak
//   memory of one read (and one read with its answer) in a child process,
//   per byte of log.
// - write_ops of 100 ops into a 1,000,000-entry own log (google-benchmark).
// Usage: cindral_sync_bench [--rounds=N] [--entries=N,N] [--reads-only] [google-benchmark flags]

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "bench_data.hpp"
#include "cindral/app.hpp"
#include "cindral/compact.hpp"

namespace fs = std::filesystem;
using namespace cindral;

using bench::Folder;
using bench::kDs;
using bench::kFields;

namespace {

constexpr std::size_t kEntries = 1'000'000;
constexpr int kDevices = 5;
constexpr std::size_t kRecords = 120'000;

std::uintmax_t write_log(const fs::path& file, std::string_view dev, std::size_t count, std::mt19937_64& rng,
                         std::size_t keys_per_record_mod, std::size_t records = kRecords) {
  return bench::write_log(file, dev, count, records, rng, keys_per_record_mod);
}

// `entries` lines over entries / 8.3 records (120,000 for a million), as a
// library's logs hold them.
struct ReadFixture {
  Folder folder;
  std::size_t entries;
  std::uintmax_t bytes = 0;
  explicit ReadFixture(std::size_t count) : entries(count) {
    std::mt19937_64 rng(1);
    const Dataset ds = *resolve_dataset(folder.path / "root", kDs);
    const std::size_t records = std::max<std::size_t>(1, count * kRecords / kEntries);
    for (int d = 0; d < kDevices; ++d)
      bytes += write_log(log_dir_of(ds) / fmt::format("dev{}-00aa.jsonl", d), fmt::format("dev{}-00aa", d),
                         count / kDevices, rng, 5, records);
    fs::create_directories(folder.path / "data");
    std::ofstream(folder.path / "data" / "cindral-device.json") << R"({"dev":"me-0001"})" << '\n';
  }
  fs::path data() const { return folder.path / "data"; }
  fs::path root() const { return folder.path / "root"; }
};

// The bare parse: every log's bytes read into one buffer (room for the
// largest, padded as simdjson wants) and each line parsed as one document.
// Answers the objects parsed, so that nothing is left out. `text` is the
// buffer: a fresh one takes its memory as the read takes its own, in huge
// pages where the system allows (page by page, the faults of a fresh 20 MB
// buffer cost this virtual machine more than the parse).
std::size_t bare_parse(const fs::path& root, std::string& text) {
  simdjson::dom::parser parser;
  const Dataset ds = *resolve_dataset(root, kDs);
  const fs::path dir = log_dir_of(ds);
  const auto names = list_log_files(dir);
  std::size_t largest = 0;
  for (const auto& name : *names) largest = std::max<std::size_t>(largest, fs::file_size(dir / name));
  if (text.capacity() < largest + simdjson::SIMDJSON_PADDING) {
    text.reserve(largest + simdjson::SIMDJSON_PADDING);
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<std::uintptr_t>(text.data()) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(text.data()) + text.capacity()) & ~(page - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }
  std::size_t objects = 0;
  for (const auto& name : *names) {
    const int fd = ::open((dir / name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) std::abort();
    struct stat st {};
    ::fstat(fd, &st);
    const auto size = static_cast<std::size_t>(st.st_size);
    text.resize_and_overwrite(size, [&](char* at, std::size_t n) {
      std::size_t got = 0;
      while (got < n) {
        const ssize_t r = ::read(fd, at + got, n - got);
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
      }
      return got;
    });
    ::close(fd);
    std::string_view rest = text;
    while (!rest.empty()) {
      const std::size_t nl = rest.find('\n');
      const std::string_view line = rest.substr(0, nl);
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      simdjson::dom::element doc;
      if (!parser.parse(reinterpret_cast<const std::uint8_t*>(line.data()), line.size(), false).get(doc))
        objects += doc.is_object();
    }
  }
  return objects;
}

double cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double wall_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string load_average() {
  double avg[3] = {};
  if (getloadavg(avg, 3) != 3) return "?";
  return fmt::format("{:.2f} {:.2f} {:.2f}", avg[0], avg[1], avg[2]);
}

double median(std::vector<double> xs) {
  std::sort(xs.begin(), xs.end());
  const std::size_t m = xs.size() / 2;
  return xs.size() % 2 ? xs[m] : (xs[m - 1] + xs[m]) / 2;
}

struct Times {
  std::vector<double> wall, cpu;
};

// The three arms of one dataset, `rounds` rounds after one that warms them.
void interleaved_reads(const ReadFixture& f, int rounds) {
  ClockCell cell;
  StoreEnv env;
  env.clock = &cell;
  std::size_t objects = 0, records = 0, answer_bytes = 0;
  std::string kept_text;
  const auto parse = [&] {
    std::string text;
    objects = bare_parse(f.root(), text);
  };
  const auto parse_warm = [&] { objects = bare_parse(f.root(), kept_text); };
  const auto read = [&] {
    auto r = read_dataset(f.data(), f.root(), kDs, env);
    if (!r) std::abort();
    records = r->records.size();
    return r;
  };
  const auto answer = [&] {
    auto r = read();
    std::string made = read_result_text(*r);
    answer_bytes = made.size();
    return std::pair(std::move(r), std::move(made));
  };
  enum Arm { kParse, kRead, kAnswer, kWarm, kArms };
  Times times[kArms];
  for (int round = -1; round < rounds; ++round) {
    for (int k = 0; k < kArms; ++k) {
      const int arm = (k + std::max(round, 0)) % kArms;
      const double c0 = cpu_ms(), w0 = wall_ms();
      double w1 = 0, c1 = 0;
      // What a read made is freed after the clocks are read: the command
      // frees it after it sent the answer.
      if (arm == kParse || arm == kWarm) {
        arm == kParse ? parse() : parse_warm();
        w1 = wall_ms(), c1 = cpu_ms();
      } else if (arm == kRead) {
        auto kept = read();
        w1 = wall_ms(), c1 = cpu_ms();
      } else {
        auto kept = answer();
        w1 = wall_ms(), c1 = cpu_ms();
      }
      if (round < 0) continue;
      times[arm].wall.push_back(w1 - w0);
      times[arm].cpu.push_back(c1 - c0);
    }
  }
  const auto ratios = [&](const std::vector<double>& arm, const std::vector<double>& base) {
    std::vector<double> out;
    for (std::size_t i = 0; i < arm.size(); ++i) out.push_back(arm[i] / base[i]);
    return out;
  };
  const auto list = [](const std::vector<double>& xs, const char* form) {
    std::string out;
    for (const double x : xs) out += fmt::format(fmt::runtime(form), x) + ' ';
    if (!out.empty()) out.pop_back();
    return out;
  };
  fmt::print("{} entries in {} logs, {:.1f} MB; {} records shown, answer {:.1f} MB; {} lines parsed; {} rounds\n",
             f.entries, kDevices, static_cast<double>(f.bytes) / 1e6, records, static_cast<double>(answer_bytes) / 1e6,
             objects, rounds);
  const char* names[] = {"bare simdjson parse", "read_dataset", "read_dataset + answer text",
                         "parse, buffer of the last round"};
  for (const bool cpu : {false, true}) {
    const char* clock = cpu ? "CPU, all threads" : "wall clock";
    for (int arm = 0; arm < kArms; ++arm) {
      const auto& xs = cpu ? times[arm].cpu : times[arm].wall;
      fmt::print("  {:<31} {:<16} median {:7.1f} ms  rounds: {}\n", names[arm], clock, median(xs), list(xs, "{:.0f}"));
    }
    for (const auto& [arm, base] : {std::pair{kRead, kParse}, {kAnswer, kParse}, {kRead, kWarm}}) {
      const auto r = ratios(cpu ? times[arm].cpu : times[arm].wall, cpu ? times[base].cpu : times[base].wall);
      fmt::print("  {} / {}, {}: median of the rounds' own ratios {:.2f}x ({:.2f}-{:.2f}x{})  rounds: {}\n", names[arm],
                 base == kParse ? "parse" : "parse with the last round's buffer", clock, median(r),
                 *std::min_element(r.begin(), r.end()), *std::max_element(r.begin(), r.end()),
                 base == kParse ? "; goal <= 1.5x" : "", list(r, "{:.2f}"));
    }
  }
}

// Peak resident memory of the process (kB), from /proc/self/status.
long peak_rss_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

// Run in a child: one read (with its answer text when asked), then the
// peak before and after it.
int read_once(const char* data, const char* root, bool with_answer) {
  const long before = peak_rss_kb();
  ClockCell cell;
  StoreEnv env;
  env.clock = &cell;
  const auto r = read_dataset(data, root, kDs, env);
  std::size_t answer = 0;
  if (r && with_answer) answer = read_result_text(*r).size();
  const long after = peak_rss_kb();
  std::printf("%ld %ld %zu %zu\n", before, after, r ? r->records.size() : 0, answer);
  return r ? 0 : 1;
}

void peak_memory(const ReadFixture& f) {
  const std::string data = f.data().string(), root = f.root().string();
  const double log_mb = static_cast<double>(f.bytes) / 1e6;
  for (const bool with_answer : {false, true}) {
    const char* const argv[] = {"cindral_sync_bench", "--read-once", data.c_str(), root.c_str(),
                                with_answer ? "answer" : "read", nullptr};
    const auto out = cindral::detail::capture_stdout("/proc/self/exe", argv);
    long before = 0, after = 0;
    if (!out || std::sscanf(out->c_str(), "%ld %ld", &before, &after) != 2) {
      fmt::print("  peak memory: the child failed\n");
      return;
    }
    const double peak = static_cast<double>(after) * 1024 / 1e6, start = static_cast<double>(before) * 1024 / 1e6;
    fmt::print("  peak memory of one {}: {:.1f} MB ({:.1f} MB before it), {:.2f}x the log bytes ({:.2f}x counting from the start)\n",
               with_answer ? "read with its answer text" : "read", peak, start, peak / log_mb, (peak - start) / log_mb);
  }
}

struct WriteFixture {
  Folder folder;
  std::uintmax_t bytes = 0;
  WriteFixture() {
    std::mt19937_64 rng(2);
    const Dataset ds = *resolve_dataset(folder.path / "root", kDs);
    // 1,000,000 entries over about 600,000 keys: far from due for compaction.
    bytes = write_log(own_log_path(ds, "me-0001"), "me-0001", kEntries, rng, 5);
    fs::create_directories(folder.path / "data");
    std::ofstream(folder.path / "data" / "cindral-device.json") << R"({"dev":"me-0001"})" << '\n';
  }
  fs::path data() const { return folder.path / "data"; }
  fs::path root() const { return folder.path / "root"; }
};

std::vector<Op> hundred_ops(std::mt19937_64& rng) {
  std::vector<Op> ops;
  for (int i = 0; i < 100; ++i)
    ops.push_back(Op{fmt::format("n{:06}", rng() % kRecords), std::string(kFields[rng() % 5]),
                     fmt::format("edit {}", rng() % 1000)});
  return ops;
}

void BM_WriteOps100(benchmark::State& state) {
  static WriteFixture f;
  ClockCell cell;
  StoreEnv env;
  env.clock = &cell;
  std::mt19937_64 rng(3);
  // The first write of a process counts the log once.
  const auto t0 = std::chrono::steady_clock::now();
  if (!write_ops(f.data(), f.root(), kDs, hundred_ops(rng), env)) state.SkipWithError("first write failed");
  const double first_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  for (auto _ : state) {
    state.PauseTiming();
    auto ops = hundred_ops(rng);
    state.ResumeTiming();
    auto n = write_ops(f.data(), f.root(), kDs, ops, env);
    if (!n || *n != 100) state.SkipWithError("write failed");
  }
  state.counters["log_MB"] = static_cast<double>(f.bytes) / 1e6;
  state.counters["first_write_ms"] = first_ms;
}

// A write right after another process appended to the own log: the log is
// counted in full again.
void BM_WriteOps100AfterForeignAppend(benchmark::State& state) {
  static WriteFixture f;
  ClockCell cell;
  StoreEnv env;
  env.clock = &cell;
  std::mt19937_64 rng(4);
  const Dataset ds = *resolve_dataset(f.root(), kDs);
  for (auto _ : state) {
    state.PauseTiming();
    auto ops = hundred_ops(rng);
    (void)append_file(own_log_path(ds, "me-0001"), "\n");
    state.ResumeTiming();
    auto n = write_ops(f.data(), f.root(), kDs, ops, env);
    if (!n || *n != 100) state.SkipWithError("write failed");
  }
}

}  // namespace

BENCHMARK(BM_WriteOps100)->Unit(benchmark::kMicrosecond)->Iterations(500);
BENCHMARK(BM_WriteOps100AfterForeignAppend)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
  if (argc == 5 && std::string_view(argv[1]) == "--read-once")
    return read_once(argv[2], argv[3], std::string_view(argv[4]) == "answer");
  int rounds = 15;
  std::vector<std::size_t> sizes = {100'000, kEntries};
  bool reads_only = false;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--rounds=")) {
      rounds = std::max(1, std::atoi(argv[i] + 9));
    } else if (arg.starts_with("--entries=")) {
      sizes.clear();
      for (const char* at = argv[i] + 10; *at != '\0';) {
        char* end = nullptr;
        sizes.push_back(std::strtoull(at, &end, 10));
        at = *end == ',' ? end + 1 : end;
      }
    } else if (arg == "--reads-only") {
      reads_only = true;
    } else {
      rest.push_back(argv[i]);
    }
  }
  for (const std::size_t n : sizes) {
    fmt::print("load average {}\n", load_average());
    ReadFixture f(n);
    interleaved_reads(f, rounds);
    peak_memory(f);
  }
  fmt::print("load average {}\n", load_average());
  std::fflush(stdout);
  if (reads_only) return 0;
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
