#pragma once

// File helpers shared by the modules of the store (not part of its interface).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>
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
  Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd >= 0) ::close(fd);
      fd = std::exchange(other.fd, -1);
    }
    return *this;
  }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Below the sync root every folder is opened from the one above it without
// following a link, so nothing planted inside the sync folder leads a read
// or a write out of it. The root is opened as it stands (the user chose it)
// and never made; the folders below it are made when `make` is set. A link
// or a file in a folder's place is an error naming it. None when something
// is missing and not made.
Result<std::optional<Fd>> open_folder(const std::filesystem::path& root, const std::filesystem::path& folder, bool make);

// The log files of an opened log folder (the descriptor stays the caller's).
Result<std::vector<std::string>> list_log_files_at(int log_fd);

// The opened folder of a path below the root, and the file's name in it.
struct Parent {
  Fd dir;
  std::string leaf;
};
Result<std::optional<Parent>> open_parent(const std::filesystem::path& root, const std::filesystem::path& path, bool make);

// Reads a whole regular file as UTF-8 text into `bytes` (its buffer
// reused), with room for kLinePadding bytes after it; false when the file
// does not exist. Links are refused unless asked for, special files always.
Result<bool> read_into(const std::filesystem::path& path, std::string& bytes, Links links = Links::refuse);
// The same for a file below the sync root, walked as open_parent does.
Result<bool> read_into(const std::filesystem::path& root, const std::filesystem::path& path, std::string& bytes);
// The same, the bytes as they are.
Result<bool> read_bytes_into(const std::filesystem::path& path, std::string& bytes, Links links = Links::refuse);
// The file `leaf` of an opened folder opened for reading, and its size and
// status when opened; none when it does not exist; a link (unless asked
// for), a folder or a special file is an error. `path` names it in errors.
struct OpenFile {
  Fd fd;
  std::size_t size = 0;
  struct stat st {};
};
Result<std::optional<OpenFile>> open_regular_at(int dir, const std::string& leaf, const std::filesystem::path& path,
                                          Links links = Links::refuse);
// Reads `size` bytes, fewer only at the end of the file.
Result<std::size_t> read_full(int fd, char* at, std::size_t size);
// The same from byte `offset` on, the file's position left as it is.
Result<std::size_t> pread_full(int fd, char* at, std::size_t size, std::uint64_t offset);
// The bytes of the file `leaf` of an opened folder; `path` names it in errors.
Result<bool> read_bytes_at(int dir, const std::string& leaf, const std::filesystem::path& path, std::string& bytes,
                           Links links = Links::refuse);
Result<bool> read_bytes_into(const std::filesystem::path& root, const std::filesystem::path& path, std::string& bytes);
// `path` names the file for the file seam and nothing else.
Result<void> write_all(int fd, std::string_view bytes, const std::filesystem::path& path);
Result<void> full_flush(int fd, const std::filesystem::path& path);
Result<void> data_flush(int fd, const std::filesystem::path& path);
Result<void> flush_folder(const std::filesystem::path& folder);
// The same for an opened folder; `folder` names it for the file seam.
Result<void> flush_folder_fd(int fd, const std::filesystem::path& folder);
// Removes a temporary file a killed write left below the root; failures are
// of no concern.
void remove_leftover(const std::filesystem::path& root, const std::filesystem::path& tmp);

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
