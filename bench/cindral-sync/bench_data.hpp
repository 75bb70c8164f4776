#pragma once

// What the sync store's benchmarks share: the dataset, its folders and the
// logs they write.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "cindral/hlc.hpp"
#include "cindral/store.hpp"

namespace cindral::bench {

namespace fs = std::filesystem;

constexpr const char* kDs = "apps/qlr/library";
constexpr std::int64_t kStart = 1714557600000;
inline const char* const kFields[] = {"name", "parent", "rank", "kind", "vid"};

// A fresh folder under the system's temporary folder, removed afterwards.
struct Folder {
  fs::path path;
  Folder() {
    std::string tmpl = (fs::temp_directory_path() / "cindral-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path = tmpl;
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
};

inline std::string value_for(std::mt19937_64& rng, std::string_view field) {
  if (field == "rank") return fmt::format("\"{}\"", rng() % 1'000'000);
  if (field == "kind") return rng() % 3 == 0 ? "\"folder\"" : "\"clip\"";
  if (field == "vid") return fmt::format("\"v{:010}\"", rng() % 10'000'000'000ULL);
  return fmt::format("\"Track {} - Artist {}\"", rng() % 100000, rng() % 5000);
}

// Writes `count` lines of one device's log over `records` records (one in
// fifty a whole-record op), streaming; answers the bytes.
inline std::uintmax_t write_log(const fs::path& file, std::string_view dev, std::size_t count, std::size_t records,
                                std::mt19937_64& rng, std::size_t keys_per_record_mod = 5) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out << header_line("qlr.library", dev) << '\n';
  Hlc clock{std::string(dev), kStart, 0};
  for (std::size_t i = 0; i < count; ++i) {
    clock.ms += static_cast<std::int64_t>(rng() % 50);
    const std::string r = fmt::format("n{:06}", rng() % records);
    const std::string t = format_stamp(clock);
    if (rng() % 50 == 0) {
      out << fmt::format(R"({{"r":"{}","v":null,"t":"{}"}})", r, t) << '\n';
    } else {
      const char* f = kFields[rng() % keys_per_record_mod];
      out << fmt::format(R"({{"r":"{}","f":"{}","v":{},"t":"{}"}})", r, f, value_for(rng, f), t) << '\n';
    }
  }
  out.close();
  return fs::file_size(file);
}

// The machine is shared: the fastest of several runs is the figure that
// other work disturbed least.
inline double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

}  // namespace cindral::bench
