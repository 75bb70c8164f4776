// The store's file primitives. The sync folder is shared with other devices
// and other programs, so nothing here follows a link planted at a name it
// writes or blocks on a special file; and every write that is answered as
// done is on the storage device first.

#include <cerrno>
#include <mutex>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "cindral/store.hpp"
#include "fileio.hpp"
#include "lines.hpp"

namespace cindral {

namespace fs = std::filesystem;

namespace {

struct HookCell {
  std::mutex mutex;
  FileCallHook hook;
};

HookCell& hook_cell() {
  static HookCell cell;
  return cell;
}

// 0, or the error number the seam's hook makes this call fail with.
int seam(FileCall call, const fs::path& path) {
  auto& cell = hook_cell();
  std::lock_guard<std::mutex> held(cell.mutex);
  return cell.hook ? cell.hook(call, path) : 0;
}

// Whether `p` lies inside `folder`, by their texts (`p` is `folder` with
// more appended, as every path under a root is made).
bool strictly_inside(const fs::path& p, const fs::path& folder) {
  std::string_view top = folder.native();
  while (top.size() > 1 && top.ends_with('/')) top.remove_suffix(1);
  const std::string_view text = p.native();
  return text.size() > top.size() + 1 && text.starts_with(top) && (top == "/" || text[top.size()] == '/');
}

// Folders created for a path, outermost first; each is flushed into its
// parent so that a new log's folder survives a power loss with the log.
// None is made at or above `keep`, which must be there.
Result<void> make_folders(const fs::path& folder, const fs::path* keep) {
  std::vector<fs::path> missing;
  for (fs::path p = folder; !p.empty(); p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return fail(io_error_text(ENOTDIR));
      break;
    }
    if (errno != ENOENT) return fail(io_error_text(errno));
    if (keep != nullptr && !strictly_inside(p, *keep)) return fail(missing_folder_text(*keep));
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0777) != 0 && errno != EEXIST) return fail(io_error_text(errno));
    if (auto r = detail::flush_folder(it->parent_path()); !r) return r;
  }
  return {};
}

// An open that refused a link or a special file tells so by name; the
// system's own words ("Too many levels of symbolic links") would not.
std::string open_error(int err, const fs::path& path) {
  if (err == ELOOP || err == ENXIO) return not_regular_text(path);
  return io_error_text(err);
}

// The file's bytes to the storage device; `sync_data` leaves out the times.
Result<void> flush(int fd, const fs::path& path, FileCall call) {
  if (const int err = seam(call, path)) return fail(io_error_text(err));
  while (true) {
#ifdef __APPLE__
    // fsync on macOS stops at the drive's cache; only F_FULLFSYNC reaches the medium.
    const int rc = ::fcntl(fd, F_FULLFSYNC);
#else
    const int rc = call == FileCall::sync_data ? ::fdatasync(fd) : ::fsync(fd);
#endif
    if (rc == 0) return {};
    if (errno == EINTR) continue;
    return fail(io_error_text(errno));
  }
}

// The descriptor when it is a regular file; special files never are.
Result<void> require_regular(int fd, const fs::path& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(io_error_text(errno));
  if (S_ISDIR(st.st_mode)) return fail(io_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(not_regular_text(path));
  return {};
}

}  // namespace

void set_file_call_hook(FileCallHook hook) {
  auto& cell = hook_cell();
  std::lock_guard<std::mutex> held(cell.mutex);
  cell.hook = std::move(hook);
}

std::string missing_folder_text(const fs::path& folder) {
  return fmt::format("sync folder missing: {}", utf8_lossy(folder.string()));
}

std::string not_regular_text(const fs::path& path) {
  return fmt::format("{} is not a regular file", utf8_lossy(path.filename().string()));
}

namespace detail {

Result<bool> read_bytes_into(const fs::path& path, std::string& bytes, Links links) {
  bytes.clear();
  // Non-blocking: a FIFO with a log's name would otherwise wait for a
  // writer for good, and reads run on the window's thread.
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
  if (links == Links::refuse) flags |= O_NOFOLLOW;
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    return fail(open_error(errno, path));
  }
  Fd guard{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(io_error_text(errno));
  if (S_ISDIR(st.st_mode)) return fail(io_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(not_regular_text(path));
  const std::size_t expected = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
  // Straight into the text for the size the file has; whatever it grew by
  // since comes after through a small buffer. The line reader looks a
  // little past the end of a line.
  // Sized without filling: the read writes every byte kept.
  bytes.reserve(expected + kLinePadding);
  int error = 0;
  bytes.resize_and_overwrite(expected, [&](char* at, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
      const ssize_t n = ::read(fd, at + got, size - got);
      if (n < 0) {
        if (errno == EINTR) continue;
        error = errno;
        break;
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    return got;
  });
  if (error != 0) return fail(io_error_text(error));
  char buf[16384];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(io_error_text(errno));
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

Result<bool> read_into(const fs::path& path, std::string& bytes, Links links) {
  auto found = read_bytes_into(path, bytes, links);
  if (found && *found && !is_valid_utf8(bytes)) bytes = utf8_lossy(std::move(bytes));
  if (found && *found) bytes.reserve(bytes.size() + kLinePadding);
  return found;
}

void prefer_huge_pages(void* at, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(at) + page - 1) & ~(page - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(at) + bytes) & ~(page - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)at;
  (void)bytes;
#endif
}

Result<void> create_parent(const fs::path& path, const fs::path* keep) {
  const fs::path parent = path.parent_path();
  if (parent.empty()) return {};
  return make_folders(parent, keep);
}

Result<void> write_all(int fd, std::string_view bytes, const fs::path& path) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    if (const int err = seam(FileCall::write, path)) return fail(io_error_text(err));
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(io_error_text(errno));
    }
    if (n == 0) return fail("failed to write whole buffer");
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

Result<void> full_flush(int fd, const fs::path& path) { return flush(fd, path, FileCall::sync); }

Result<void> data_flush(int fd, const fs::path& path) { return flush(fd, path, FileCall::sync_data); }

Result<void> flush_folder(const fs::path& folder) {
  const fs::path target = folder.empty() ? fs::path(".") : folder;
  if (const int err = seam(FileCall::sync_folder, target)) return fail(io_error_text(err));
  const int fd = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(io_error_text(errno));
  Fd guard{fd};
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    // Some file systems cannot flush a folder; the file itself is flushed.
    if (errno == EINVAL || errno == ENOTSUP || errno == EOPNOTSUPP) return {};
    return fail(io_error_text(errno));
  }
  return {};
}

Result<void> require_folder(const fs::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return fail(io_error_text(errno));
  }
  if (!S_ISDIR(st.st_mode)) return fail(fmt::format("{} is not a folder", utf8_lossy(folder.filename().string())));
  return {};
}

void remove_leftover(const fs::path& tmp) {
  if (seam(FileCall::remove, tmp) != 0) return;
  ::unlink(tmp.c_str());
}

}  // namespace detail

Result<std::optional<std::string>> read_bytes_opt(const fs::path& path, Links links) {
  std::string bytes;
  auto found = detail::read_bytes_into(path, bytes, links);
  if (!found) return fail(std::move(found.error()));
  if (!*found) return std::optional<std::string>{};
  return std::optional<std::string>{std::move(bytes)};
}

Result<std::optional<std::string>> read_opt(const fs::path& path, Links links) {
  auto read = read_bytes_opt(path, links);
  if (read && *read && !is_valid_utf8(**read)) **read = utf8_lossy(std::move(**read));
  return read;
}

Result<void> append_file(const fs::path& path, std::string_view bytes, const fs::path* keep) {
  if (auto r = detail::create_parent(path, keep); !r) return r;
  // Never through a link, never into a special file: the line would land
  // outside the folder, or the write would wait for a reader.
  constexpr int kFlags = O_WRONLY | O_APPEND | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
  bool created = false;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 2; ++attempt) {
    if (const int err = seam(FileCall::open, path)) return fail(io_error_text(err));
    fd = ::open(path.c_str(), kFlags);
    if (fd >= 0) break;
    if (errno != ENOENT) return fail(open_error(errno, path));
    if (const int err = seam(FileCall::create, path)) return fail(io_error_text(err));
    fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
      created = true;
      break;
    }
    // Someone else made it in between: open theirs.
    if (errno != EEXIST) return fail(open_error(errno, path));
  }
  if (fd < 0) return fail(io_error_text(EEXIST));
  detail::Fd guard{fd};
  if (auto r = require_regular(fd, path); !r) return r;
  if (auto r = detail::write_all(fd, bytes, path); !r) return r;
  if (auto r = detail::data_flush(fd, path); !r) return r;
  // A new file's name lives in its folder.
  if (created) return detail::flush_folder(path.parent_path());
  return {};
}

Result<void> replace_file(const fs::path& path, const fs::path& tmp, std::string_view bytes) {
  if (auto r = detail::create_parent(path); !r) return r;
  // Whatever is at the temporary name, a leftover of a killed write or a
  // planted link, goes first; the file is then made new, so it is never
  // opened through a link.
  if (const int err = seam(FileCall::remove, tmp)) return fail(io_error_text(err));
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return fail(io_error_text(errno));
  {
    if (const int err = seam(FileCall::create, tmp)) return fail(io_error_text(err));
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return fail(io_error_text(errno));
    detail::Fd guard{fd};
    if (auto r = detail::write_all(fd, bytes, tmp); !r) return r;
    if (auto r = detail::full_flush(fd, tmp); !r) return r;
  }
  if (const int err = seam(FileCall::rename, path)) return fail(io_error_text(err));
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(io_error_text(errno));
  // The rename itself lives in the folder: without flushing it a crash can
  // bring back the old file and orphan everything appended to the new one.
  return detail::flush_folder(path.parent_path());
}

Result<void> atomic_write(const fs::path& path, std::string_view bytes) {
  fs::path tmp = path;
  tmp += ".tmp";
  return replace_file(path, tmp, bytes);
}

}  // namespace cindral
