// Figures of the sync store:
// - read_dataset over 1,000,000 entries in 5 device logs (about 100 MB),
//   against reading and parsing the same lines with the same JSON library,
//   the same read with the read command's answer text, and the peak memory
//   of one read in a child process;
// - write_ops of 100 ops into a 1,000,000-entry own log.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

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
                         std::size_t keys_per_record_mod) {
  return bench::write_log(file, dev, count, kRecords, rng, keys_per_record_mod);
}

struct ReadFixture {
  Folder folder;
  std::uintmax_t bytes = 0;
  ReadFixture() {
    std::mt19937_64 rng(1);
    const Dataset ds = *resolve_dataset(folder.path / "root", kDs);
    for (int d = 0; d < kDevices; ++d)
      bytes += write_log(log_dir_of(ds) / fmt::format("dev{}-00aa.jsonl", d), fmt::format("dev{}-00aa", d),
                         kEntries / kDevices, rng, 5);
    fs::create_directories(folder.path / "data");
    std::ofstream(folder.path / "data" / "cindral-device.json") << R"({"dev":"me-0001"})" << '\n';
  }
  fs::path data() const { return folder.path / "data"; }
  fs::path root() const { return folder.path / "root"; }
};

ReadFixture& read_fixture() {
  static ReadFixture f;
  return f;
}

// One read of the dataset an iteration, and what `then` makes of its
// result. Freeing both is the caller's business, after it sent the answer.
template <class Then>
void time_reads(benchmark::State& state, Then&& then) {
  auto& f = read_fixture();
  ClockCell cell;
  StoreEnv env;
  env.clock = &cell;
  for (auto _ : state) {
    auto r = read_dataset(f.data(), f.root(), kDs, env);
    if (!r) {
      state.SkipWithError(r.error().c_str());
      break;
    }
    auto made = then(*r);
    benchmark::DoNotOptimize(made);
    state.PauseTiming();
    r = ReadResult{};
    made = decltype(made){};
    state.ResumeTiming();
  }
  state.counters["log_MB"] = static_cast<double>(f.bytes) / 1e6;
}

void BM_ReadDataset(benchmark::State& state) {
  std::size_t records = 0;
  time_reads(state, [&](const ReadResult& r) { return records = r.records.size(); });
  state.counters["records"] = static_cast<double>(records);
}

// The read as the read command answers it: read_dataset and the answer's text.
void BM_ReadAnswer(benchmark::State& state) {
  std::size_t bytes = 0;
  time_reads(state, [&](const ReadResult& r) {
    std::string text = read_result_text(r);
    bytes = text.size();
    return text;
  });
  state.counters["answer_MB"] = static_cast<double>(bytes) / 1e6;
}

// The same files read and every line parsed by the same JSON library.
void BM_ParseOnly(benchmark::State& state) {
  auto& f = read_fixture();
  const Dataset ds = *resolve_dataset(f.root(), kDs);
  for (auto _ : state) {
    std::size_t objects = 0;
    const auto names = list_log_files(log_dir_of(ds));
    for (const auto& name : *names) {
      const auto text = read_opt(log_dir_of(ds) / name);
      std::string_view rest = **text;
      while (!rest.empty()) {
        const std::size_t nl = rest.find('\n');
        const std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        const auto j = nlohmann::json::parse(line.begin(), line.end(), nullptr, false);
        objects += j.is_object();
      }
    }
    benchmark::DoNotOptimize(objects);
  }
}

// The same lines parsed by simdjson alone, the reader's own JSON library:
// each line read as one document, as the reader does.
void BM_ParseOnlySimdjson(benchmark::State& state) {
  auto& f = read_fixture();
  const Dataset ds = *resolve_dataset(f.root(), kDs);
  simdjson::dom::parser parser;
  for (auto _ : state) {
    std::size_t objects = 0;
    const auto names = list_log_files(log_dir_of(ds));
    for (const auto& name : *names) {
      std::string text = **read_opt(log_dir_of(ds) / name);
      text.reserve(text.size() + simdjson::SIMDJSON_PADDING);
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
    benchmark::DoNotOptimize(objects);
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

// Run by the child of BM_ReadDatasetPeakMemory: one read, then the peak
// before and after it.
int read_once(const char* data, const char* root) {
  const long before = peak_rss_kb();
  ClockCell cell;
  StoreEnv env;
  env.clock = &cell;
  const auto r = read_dataset(data, root, kDs, env);
  const long after = peak_rss_kb();
  std::printf("%ld %ld %zu\n", before, after, r ? r->records.size() : 0);
  return r ? 0 : 1;
}

// Peak resident memory of one read, in a fresh process of its own.
void BM_ReadDatasetPeakMemory(benchmark::State& state) {
  auto& f = read_fixture();
  const std::string data = f.data().string(), root = f.root().string();
  long before = 0, after = 0;
  for (auto _ : state) {
    const char* const argv[] = {"cindral_sync_bench", "--read-once", data.c_str(), root.c_str(), nullptr};
    const auto out = cindral::detail::capture_stdout("/proc/self/exe", argv);
    if (!out || std::sscanf(out->c_str(), "%ld %ld", &before, &after) != 2) state.SkipWithError("child failed");
  }
  const double log_mb = static_cast<double>(f.bytes) / 1e6;
  state.counters["log_MB"] = log_mb;
  state.counters["peak_MB"] = static_cast<double>(after) * 1024 / 1e6;
  state.counters["start_MB"] = static_cast<double>(before) * 1024 / 1e6;
  state.counters["peak_per_log_byte"] = static_cast<double>(after) * 1024 / 1e6 / log_mb;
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

using bench::fastest;

BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(7)->ComputeStatistics("min", fastest);
BENCHMARK(BM_ParseOnlySimdjson)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(7)->ComputeStatistics("min", fastest);
BENCHMARK(BM_ReadDataset)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(7)->ComputeStatistics("min", fastest);
BENCHMARK(BM_ReadAnswer)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(7)->ComputeStatistics("min", fastest);
BENCHMARK(BM_ReadDatasetPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_WriteOps100)->Unit(benchmark::kMicrosecond)->Iterations(500);
BENCHMARK(BM_WriteOps100AfterForeignAppend)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--read-once") return read_once(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
