// A log folder of up to four logs (the input split at 0x1E bytes, the last
// one this device's own): reading never fails, compaction changes nothing a
// read shows, and a write afterwards is read back.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cindral/app.hpp"
#include "cindral/compact.hpp"
#include "cindral/merge.hpp"

namespace fs = std::filesystem;

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

const fs::path& base() {
  static const fs::path dir = [] {
    // TMPDIR when set (run.sh points it at a folder it removes), else in
    // memory where the system allows: the store flushes what it replaces.
    const fs::path parent = std::getenv("TMPDIR") != nullptr     ? fs::temp_directory_path()
                            : ::access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm")
                                                              : fs::temp_directory_path();
    std::string tmpl = (parent / "cindral-fuzz-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(base(), ec);
    });
    return fs::path(tmpl);
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace cindral;
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> logs;
  std::size_t start = 0;
  while (logs.size() < 3) {
    const std::size_t cut = input.find('\x1e', start);
    if (cut == std::string::npos) break;
    logs.push_back(input.substr(start, cut - start));
    start = cut + 1;
  }
  logs.push_back(input.substr(start));

  const fs::path data_dir = base() / "data", root = base() / "root";
  std::error_code ec;
  fs::remove_all(root, ec);
  static const bool device_file =
      cindral::atomic_write(data_dir / "cindral-device.json", "{\"dev\":\"me-0001\"}\n").has_value();
  check(device_file, "device file");
  const Dataset ds = *resolve_dataset(root, "apps/qlr/library");
  const char* names[] = {"a.jsonl", "b.jsonl", "c.jsonl"};
  for (std::size_t i = 0; i + 1 < logs.size(); ++i) check(append_file(log_dir_of(ds) / names[i], logs[i]).has_value(), "log");
  check(append_file(own_log_path(ds, "me-0001"), logs.back()).has_value(), "own log");

  ClockCell cell;
  StoreEnv env;
  env.clock = &cell;
  env.now = [] { return std::int64_t{1714557600000}; };
  const auto first = read_dataset(data_dir, root, "apps/qlr/library", env);
  check(first.has_value(), "read succeeds");
  check(first->own && first->files.size() == logs.size(), "every log listed");
  check(first->records.dump() == canonical_json(first->records.to_json()), "records written as the JSON library does");

  check(compact_log(ds, "me-0001").has_value(), "compaction succeeds");
  const auto second = read_dataset(data_dir, root, "apps/qlr/library", env);
  check(second.has_value() && second->records == first->records, "compaction changes nothing");

  const auto wrote = write_ops(data_dir, root, "apps/qlr/library", {Op{"fuzz", std::string("f"), 1}}, env);
  if (wrote) {
    check(*wrote == 1, "one op written");
    const auto third = read_dataset(data_dir, root, "apps/qlr/library", env);
    check(third.has_value(), "read after write");
    // The new line is whole and last, whatever the old log ended with.
    const auto own = read_opt(own_log_path(ds, "me-0001"));
    check(own.has_value() && own->has_value(), "own log readable");
    const ParsedLog parsed = parse_log(**own);
    if (!parsed.newer) {
      check(!parsed.entries.empty() && parsed.entries.back().r == "fuzz" && parsed.entries.back().v == 1,
            "the write is read back");
    }
  } else {
    check(wrote.error().starts_with("clock out of range: "), "only an exhausted clock fails a write");
  }
  return 0;
}
