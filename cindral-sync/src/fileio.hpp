#pragma once

// File helpers shared by the modules of the store (not part of its interface).

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

#include "cindral/result.hpp"
#include "cindral/store.hpp"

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

// Reads a whole regular file as UTF-8 text into `bytes` (its buffer
// reused), with room for kLinePadding bytes after it; false when the file
// does not exist. Links are refused unless asked for, special files always.
Result<bool> read_into(const std::filesystem::path& path, std::string& bytes, Links links = Links::refuse);
// The same, the bytes as they are.
Result<bool> read_bytes_into(const std::filesystem::path& path, std::string& bytes, Links links = Links::refuse);

// Creates the missing folders above a path, each flushed into its parent;
// with `keep`, only those inside that folder, which must be there.
Result<void> create_parent(const std::filesystem::path& path, const std::filesystem::path* keep = nullptr);
// `path` names the file for the file seam and nothing else.
Result<void> write_all(int fd, std::string_view bytes, const std::filesystem::path& path);
Result<void> full_flush(int fd, const std::filesystem::path& path);
Result<void> data_flush(int fd, const std::filesystem::path& path);
Result<void> flush_folder(const std::filesystem::path& folder);
// Fine when the folder is missing or a real folder; a link or a file in its
// place is an error, so nothing is written through it.
Result<void> require_folder(const std::filesystem::path& folder);
// Removes a temporary file a killed write left; failures are of no concern.
void remove_leftover(const std::filesystem::path& tmp);

// Asks for the whole 4 KiB pages within [at, at + bytes) to be taken in huge
// pages where the system allows: every fresh page is a fault, which on a
// virtual machine costs about as much as the work that fills it. Nothing is
// taken before it is written.
void prefer_huge_pages(void* at, std::size_t bytes);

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
