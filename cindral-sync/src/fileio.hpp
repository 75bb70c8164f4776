#pragma once

// File helpers shared by the modules of the store (not part of its interface).

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

#include "cindral/result.hpp"

namespace cindral::detail {

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads a whole file as UTF-8 text into `bytes` (its buffer reused); false
// when the file does not exist.
Result<bool> read_into(const std::filesystem::path& path, std::string& bytes);

Result<void> create_parent(const std::filesystem::path& path);
Result<void> write_all(int fd, std::string_view bytes);
Result<void> full_flush(int fd);
Result<void> flush_folder(const std::filesystem::path& folder);

// Last modification as whole milliseconds since the epoch, 0 before it.
inline std::int64_t mtime_ms(const struct stat& st) {
#ifdef __APPLE__
  const auto& ts = st.st_mtimespec;
#else
  const auto& ts = st.st_mtim;
#endif
  const std::int64_t ms = static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  return ms < 0 ? 0 : ms;
}

inline std::int64_t mtime_ns(const struct stat& st) {
#ifdef __APPLE__
  const auto& ts = st.st_mtimespec;
#else
  const auto& ts = st.st_mtim;
#endif
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace cindral::detail
