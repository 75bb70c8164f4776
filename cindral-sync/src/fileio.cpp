// The store's file primitives. The sync folder is shared with other devices
// and other programs, so nothing here follows a link planted inside it, at a
// file's name or at any folder between the root and the file, or blocks on a
// special file; and every write that is answered as done is on the storage
// device first.

#include <cerrno>
#include <mutex>
#include <span>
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

// Folders created for a path, outermost first, following what is there;
// each is flushed into its parent so that a new folder survives a power loss
// with its file. Only for the data folder and for making a sync root;
// below the sync root the walk makes them.
Result<void> make_folders(const fs::path& folder) {
  std::vector<fs::path> missing;
  for (fs::path p = folder; !p.empty(); p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return fail(io_error_text(ENOTDIR));
      break;
    }
    if (errno != ENOENT) return fail(io_error_text(errno));
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0777) != 0 && errno != EEXIST) return fail(io_error_text(errno));
    if (auto r = detail::flush_folder(it->parent_path()); !r) return r;
  }
  return {};
}

// The names of `path` below `root`, outermost first.
Result<std::vector<std::string>> names_below(const fs::path& root, const fs::path& path) {
  fs::path base = root.lexically_normal();
  if (!base.has_filename() && base.has_relative_path()) base = base.parent_path();
  const fs::path rel = path.lexically_normal().lexically_relative(base);
  std::vector<std::string> names;
  for (const auto& part : rel) {
    std::string name = part.string();
    if (name == "..") return fail(fmt::format("{} is outside the sync folder", utf8_lossy(path.string())));
    if (!name.empty() && name != ".") names.push_back(std::move(name));
  }
  if (rel.empty()) return fail(fmt::format("{} is outside the sync folder", utf8_lossy(path.string())));
  return names;
}

// A name below the root that is no folder. A link is called one, by its
// place below the root: that is what someone put there, and what the user
// has to remove. Anything else is the system's "not a directory".
std::string not_folder_text(int dir, const std::string& name, const fs::path& shown) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    return fmt::format("{} is a link, not a folder", utf8_lossy(shown.string()));
  return io_error_text(ENOTDIR);
}

}  // namespace

namespace detail {

Result<std::optional<Fd>> open_folders(const fs::path& root, std::span<const std::string> names, bool make) {
  Fd dir{::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd < 0) {
    if (errno == ENOENT) return std::optional<Fd>{};
    return fail(io_error_text(errno));
  }
  fs::path at = root, shown;
  for (const std::string& name : names) {
    at /= name;
    shown /= name;
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(dir.fd, name.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT && make) {
      if (::mkdirat(dir.fd, name.c_str(), 0777) != 0 && errno != EEXIST) return fail(io_error_text(errno));
      if (auto r = flush_folder_fd(dir.fd, at.parent_path()); !r) return fail(std::move(r.error()));
      fd = ::openat(dir.fd, name.c_str(), kFlags);
    }
    if (fd < 0) {
      if (errno == ENOENT && !make) return std::optional<Fd>{};
      if (errno == ELOOP || errno == ENOTDIR) return fail(not_folder_text(dir.fd, name, shown));
      return fail(io_error_text(errno));
    }
    dir = Fd{fd};
  }
  return std::optional<Fd>{std::move(dir)};
}

Result<std::optional<Fd>> open_folder(const fs::path& root, const fs::path& folder, bool make) {
  auto names = names_below(root, folder / ".");
  if (!names) return fail(std::move(names.error()));
  return open_folders(root, *names, make);
}

Result<std::optional<Parent>> open_parent(const fs::path& root, const fs::path& path, bool make) {
  auto names = names_below(root, path);
  if (!names) return fail(std::move(names.error()));
  if (names->empty()) return fail(io_error_text(EISDIR));
  Parent out;
  out.leaf = std::move(names->back());
  names->pop_back();
  auto dir = open_folders(root, *names, make);
  if (!dir) return fail(std::move(dir.error()));
  if (!*dir) return std::optional<Parent>{};
  out.dir = std::move(**dir);
  return std::optional<Parent>{std::move(out)};
}

}  // namespace detail

namespace {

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

Result<std::optional<OpenFile>> open_regular_at(int dir, const std::string& leaf, const fs::path& path, Links links) {
  // Non-blocking: a FIFO with a log's name would otherwise wait for a
  // writer for good, and reads run on the window's thread.
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
  if (links == Links::refuse) flags |= O_NOFOLLOW;
  const int fd = ::openat(dir, leaf.c_str(), flags);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<OpenFile>{};
    return fail(open_error(errno, path));
  }
  Fd guard{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(io_error_text(errno));
  if (S_ISDIR(st.st_mode)) return fail(io_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(not_regular_text(path));
  const std::size_t size = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
  return std::optional<OpenFile>{OpenFile{std::move(guard), size, st}};
}

namespace {

// `read(got)` reads on after the first `got` bytes; it is called until `size` bytes came or
// the file ended.
template <class Read>
Result<std::size_t> read_until(std::size_t size, Read read) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = read(got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(io_error_text(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

}  // namespace

Result<std::size_t> read_full(int fd, char* at, std::size_t size) {
  return read_until(size, [&](std::size_t got) { return ::read(fd, at + got, size - got); });
}

Result<std::size_t> pread_full(int fd, char* at, std::size_t size, std::uint64_t offset) {
  return read_until(size, [&](std::size_t got) { return ::pread(fd, at + got, size - got, static_cast<off_t>(offset + got)); });
}

Result<bool> read_bytes_at(int dir, const std::string& leaf, const fs::path& path, std::string& bytes, Links links) {
  bytes.clear();
  auto opened = open_regular_at(dir, leaf, path, links);
  if (!opened) return fail(std::move(opened.error()));
  if (!*opened) return false;
  const int fd = (*opened)->fd.fd;
  const std::size_t expected = (*opened)->size;
  // Straight into the text for the size the file has; whatever it grew by
  // since comes after through a small buffer. The line reader looks a
  // little past the end of a line.
  // Sized without filling: the read writes every byte kept.
  bytes.reserve(expected + kLinePadding);
  std::optional<std::string> error;
  bytes.resize_and_overwrite(expected, [&](char* at, std::size_t size) {
    auto got = read_full(fd, at, size);
    if (!got) {
      error = std::move(got.error());
      return std::size_t{0};
    }
    return *got;
  });
  if (error) return fail(std::move(*error));
  char buf[16384];
  while (true) {
    auto got = read_full(fd, buf, sizeof buf);
    if (!got) return fail(std::move(got.error()));
    if (*got == 0) break;
    bytes.append(buf, *got);
  }
  return true;
}

Result<bool> read_bytes_into(const fs::path& path, std::string& bytes, Links links) {
  const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
  Fd dir{::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd < 0) {
    if (errno == ENOENT) return false;
    return fail(io_error_text(errno));
  }
  return read_bytes_at(dir.fd, path.filename().string(), path, bytes, links);
}

Result<bool> read_bytes_into(const fs::path& root, const fs::path& path, std::string& bytes) {
  bytes.clear();
  auto parent = open_parent(root, path, false);
  if (!parent) return fail(std::move(parent.error()));
  if (!*parent) return false;
  return read_bytes_at((*parent)->dir.fd, (*parent)->leaf, path, bytes, Links::refuse);
}

void as_text(Result<bool>& found, std::string& bytes) {
  if (found && *found && !is_valid_utf8(bytes)) bytes = utf8_lossy(std::move(bytes));
  if (found && *found) bytes.reserve(bytes.size() + kLinePadding);
}

Result<bool> read_into(const fs::path& path, std::string& bytes, Links links) {
  auto found = read_bytes_into(path, bytes, links);
  as_text(found, bytes);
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

Result<bool> read_into(const fs::path& root, const fs::path& path, std::string& bytes) {
  auto found = read_bytes_into(root, path, bytes);
  as_text(found, bytes);
  return found;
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

namespace {
Result<void> fsync_folder(int fd) {
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    // Some file systems cannot flush a folder; the file itself is flushed.
    if (errno == EINVAL || errno == ENOTSUP || errno == EOPNOTSUPP) return {};
    return fail(io_error_text(errno));
  }
  return {};
}
}  // namespace

Result<void> flush_folder_fd(int fd, const fs::path& folder) {
  if (const int err = seam(FileCall::sync_folder, folder.empty() ? fs::path(".") : folder)) return fail(io_error_text(err));
  return fsync_folder(fd);
}

Result<void> flush_folder(const fs::path& folder) {
  const fs::path target = folder.empty() ? fs::path(".") : folder;
  if (const int err = seam(FileCall::sync_folder, target)) return fail(io_error_text(err));
  const int fd = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(io_error_text(errno));
  Fd guard{fd};
  return fsync_folder(fd);
}

void remove_leftover(const fs::path& root, const fs::path& tmp) {
  if (seam(FileCall::remove, tmp) != 0) return;
  auto parent = open_parent(root, tmp, false);
  if (parent && *parent) ::unlinkat((*parent)->dir.fd, (*parent)->leaf.c_str(), 0);
}

}  // namespace detail

namespace {

// The folder of `path` below the root, made when missing (the root itself
// never is).
Result<detail::Parent> folder_for_writing(const fs::path& root, const fs::path& path) {
  auto parent = detail::open_parent(root, path, true);
  if (!parent) return fail(std::move(parent.error()));
  // Only the root can be missing here: a chosen root that went away is not made again.
  if (!*parent) return fail(missing_folder_text(root));
  return std::move(**parent);
}

// The folder of a path that is this program's own, made as it stands.
Result<fs::path> own_parent(const fs::path& path) {
  const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
  if (auto r = make_folders(parent); !r) return fail(std::move(r.error()));
  return parent;
}

}  // namespace

Result<std::optional<std::string>> read_bytes_opt(const fs::path& path, Links links) {
  std::string bytes;
  auto found = detail::read_bytes_into(path, bytes, links);
  if (!found) return fail(std::move(found.error()));
  if (!*found) return std::optional<std::string>{};
  return std::optional<std::string>{std::move(bytes)};
}

Result<std::optional<std::string>> read_bytes_opt(const fs::path& root, const fs::path& path) {
  std::string bytes;
  auto found = detail::read_bytes_into(root, path, bytes);
  if (!found) return fail(std::move(found.error()));
  if (!*found) return std::optional<std::string>{};
  return std::optional<std::string>{std::move(bytes)};
}

namespace {
Result<std::optional<std::string>> as_text(Result<std::optional<std::string>> read) {
  if (read && *read && !is_valid_utf8(**read)) **read = utf8_lossy(std::move(**read));
  return read;
}
}  // namespace

Result<std::optional<std::string>> read_opt(const fs::path& path, Links links) {
  return as_text(read_bytes_opt(path, links));
}

Result<std::optional<std::string>> read_opt(const fs::path& root, const fs::path& path) {
  return as_text(read_bytes_opt(root, path));
}

Result<void> make_root(const fs::path& root) { return make_folders(root); }

Result<void> append_file(const fs::path& root, const fs::path& path, std::string_view bytes) {
  auto folder = folder_for_writing(root, path);
  if (!folder) return fail(std::move(folder.error()));
  const int dir = folder->dir.fd;
  const char* leaf = folder->leaf.c_str();
  // Never through a link, never into a special file: the line would land
  // outside the folder, or the write would wait for a reader.
  constexpr int kFlags = O_WRONLY | O_APPEND | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
  bool created = false;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 2; ++attempt) {
    if (const int err = seam(FileCall::open, path)) return fail(io_error_text(err));
    fd = ::openat(dir, leaf, kFlags);
    if (fd >= 0) break;
    if (errno != ENOENT) return fail(open_error(errno, path));
    if (const int err = seam(FileCall::create, path)) return fail(io_error_text(err));
    fd = ::openat(dir, leaf, kFlags | O_CREAT | O_EXCL, 0666);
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
  if (created) return detail::flush_folder_fd(dir, path.parent_path());
  return {};
}

Result<void> append_file(const fs::path& path, std::string_view bytes) {
  auto parent = own_parent(path);
  if (!parent) return fail(std::move(parent.error()));
  return append_file(*parent, path, bytes);
}

Result<void> replace_file(const fs::path& root, const fs::path& path, const fs::path& tmp, std::string_view bytes) {
  if (tmp.parent_path() != path.parent_path() || tmp.filename() == path.filename())
    return fail(fmt::format("{} is no temporary name beside {}", utf8_lossy(tmp.string()), utf8_lossy(path.string())));
  auto folder = folder_for_writing(root, path);
  if (!folder) return fail(std::move(folder.error()));
  // Everything happens in the folder opened above: a link put in place of
  // any folder on the way meanwhile changes nothing.
  const int dir = folder->dir.fd;
  const std::string tmp_leaf = tmp.filename().string();
  // Whatever is at the temporary name, a leftover of a killed write or a
  // planted link, goes first; the file is then made new, so it is never
  // opened through a link.
  if (const int err = seam(FileCall::remove, tmp)) return fail(io_error_text(err));
  if (::unlinkat(dir, tmp_leaf.c_str(), 0) != 0 && errno != ENOENT) return fail(io_error_text(errno));
  {
    if (const int err = seam(FileCall::create, tmp)) return fail(io_error_text(err));
    const int fd = ::openat(dir, tmp_leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return fail(io_error_text(errno));
    detail::Fd guard{fd};
    if (auto r = detail::write_all(fd, bytes, tmp); !r) return r;
    if (auto r = detail::full_flush(fd, tmp); !r) return r;
  }
  if (const int err = seam(FileCall::rename, path)) return fail(io_error_text(err));
  if (::renameat(dir, tmp_leaf.c_str(), dir, folder->leaf.c_str()) != 0) return fail(io_error_text(errno));
  // The rename itself lives in the folder: without flushing it a crash can
  // bring back the old file and orphan everything appended to the new one.
  return detail::flush_folder_fd(dir, path.parent_path());
}

Result<void> replace_file(const fs::path& path, const fs::path& tmp, std::string_view bytes) {
  auto parent = own_parent(path);
  if (!parent) return fail(std::move(parent.error()));
  return replace_file(*parent, path, tmp, bytes);
}

namespace {
fs::path tmp_of(const fs::path& path) {
  fs::path tmp = path;
  tmp += ".tmp";
  return tmp;
}
}  // namespace

Result<void> atomic_write(const fs::path& root, const fs::path& path, std::string_view bytes) {
  return replace_file(root, path, tmp_of(path), bytes);
}

Result<void> atomic_write(const fs::path& path, std::string_view bytes) {
  return replace_file(path, tmp_of(path), bytes);
}

}  // namespace cindral
