// The first read of a program start, as the page's first sync pass asks for
// it: `libsync_read` through the dispatcher in a fresh process (the clock not
// yet started, the device file not yet read), its answer written out as the
// JSON text the page receives; plain, and since no earlier read, as the page
// asks it now. 10,000 entries over 2,000 records in the
// logs of 5 other devices and this device's own.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <fmt/format.h>

#include "bench_data.hpp"
#include "cindral/app.hpp"
#include "lib/data_dir.hpp"
#include "lib/dispatch.hpp"

namespace fs = std::filesystem;
using namespace cindral;

namespace {

constexpr std::size_t kEntries = 10'000;
constexpr std::size_t kRecords = 2'000;

struct Fixture {
  bench::Folder folder;
  std::uintmax_t bytes = 0;
  Fixture() {
    std::mt19937_64 rng(7);
    const Dataset ds = *resolve_dataset(root(), bench::kDs);
    const char* devices[] = {"me-0001", "dev0-00aa", "dev1-00aa", "dev2-00aa", "dev3-00aa", "dev4-00aa"};
    for (const char* dev : devices)
      bytes += bench::write_log(log_dir_of(ds) / fmt::format("{}.jsonl", dev), dev, kEntries / std::size(devices),
                                kRecords, rng);
    fs::create_directories(data());
    std::ofstream(data() / "cindral-device.json") << R"({"dev":"me-0001","host":"bench"})" << '\n';
  }
  fs::path data() const { return folder.path / "data"; }
  fs::path root() const { return folder.path / "root"; }
};

class BenchApp : public qlr::App {
 public:
  void spawn(std::function<void()> task) override { task(); }
  void emit(std::string_view, std::string) override {}
  void send_to_channel(std::uint64_t, std::string) override {}
};

struct Keep : qlr::Responder {
  std::string text, error;
  void resolve(qlr::Answer answer) override { text = std::move(answer.json); }
  void reject(std::string e) override { error = std::move(e); }
};

// Run by the child: one start, one read; prints the milliseconds it took and
// the size of the answer. With `since`, the read is asked as the page asks it:
// since no earlier read, so every record comes with a token for the next.
int read_once(const char* data, const char* root, bool since) {
  if (!qlr::set_data_dir(data)) return 1;
  BenchApp app;
  auto reply = std::make_shared<Keep>();
  nlohmann::json a{{"root", root}, {"ds", bench::kDs}};
  if (since) a["since"] = "";
  const std::string args = a.dump();
  const auto t0 = std::chrono::steady_clock::now();
  if (!qlr::dispatch_command(app, qlr::Invocation{"libsync_read", args, false, reply})) return 1;
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  if (reply->text.empty() || !reply->error.empty()) return 1;
  std::printf("%.3f %zu\n", ms, reply->text.size());
  return 0;
}

void startup_read(benchmark::State& state, const char* mode) {
  static Fixture f;
  const std::string data = f.data().string(), root = f.root().string();
  double ms = 0;
  std::size_t answer = 0;
  for (auto _ : state) {
    const char* const argv[] = {"sync_startup_bench", mode, data.c_str(), root.c_str(), nullptr};
    const auto out = detail::capture_stdout("/proc/self/exe", argv);
    if (!out || std::sscanf(out->c_str(), "%lf %zu", &ms, &answer) != 2) state.SkipWithError("child failed");
    state.SetIterationTime(ms / 1000);
  }
  state.counters["log_kB"] = static_cast<double>(f.bytes) / 1e3;
  state.counters["answer_kB"] = static_cast<double>(answer) / 1e3;
}

void BM_StartupRead(benchmark::State& state) { startup_read(state, "--read-once"); }
void BM_StartupReadSince(benchmark::State& state) { startup_read(state, "--read-once-since"); }

}  // namespace

BENCHMARK(BM_StartupRead)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(15)
    ->ComputeStatistics("min", bench::fastest);
BENCHMARK(BM_StartupReadSince)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(15)
    ->ComputeStatistics("min", bench::fastest);

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--read-once") return read_once(argv[2], argv[3], false);
  if (argc == 4 && std::string_view(argv[1]) == "--read-once-since") return read_once(argv[2], argv[3], true);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
