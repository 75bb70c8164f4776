#include "core/fileio.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace qlr {

namespace fs = std::filesystem;

namespace {

#ifdef QUILLORA_TEST_HOOKS
void (*g_before_rename)(const fs::path&) = nullptr;
void (*g_folder_flushed)(const fs::path&) = nullptr;
#endif

// The memory of a big read is taken in one go, in huge pages where the system allows: page by
// page, every fresh page is a fault, which on a virtual machine costs more than reading it.
constexpr size_t kBigRead = 1 << 20;
void take_pages(char* p, size_t n) {
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + n) & ~(page - 1);
    if (end <= begin) return;
    void* at = reinterpret_cast<void*>(begin);
    ::madvise(at, end - begin, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
    // Older kernels refuse it; the pages are then taken as they are written.
    ::madvise(at, end - begin, MADV_POPULATE_WRITE);
#endif
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now, so that a failing close is seen (some file systems report write errors there).
    int close() { return ::close(std::exchange(fd_, -1)); }

private:
    int fd_;
};

std::unexpected<AppError> os_fail(int err) { return fail(io_error_text(err)); }

// A path with a NUL byte would silently name a shorter path at the system call.
bool has_nul(const fs::path& p) { return p.native().find('\0') != std::string::npos; }

Result<void> flush_fd(int fd) {
    for (;;) {
#ifdef __APPLE__
        // fsync on macOS stops at the drive's cache; only F_FULLFSYNC reaches the platter.
        if (::fcntl(fd, F_FULLFSYNC) == 0) return {};
        if (errno != EINTR && ::fsync(fd) == 0) return {};
#else
        if (::fsync(fd) == 0) return {};
#endif
        if (errno != EINTR) return os_fail(errno);
    }
}

Result<void> flush_folder(const fs::path& folder) {
#ifdef QUILLORA_TEST_HOOKS
    if (g_folder_flushed) g_folder_flushed(folder.empty() ? fs::path(".") : folder);
#endif
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return os_fail(errno);
    Fd guard(fd);
    while (::fsync(fd) != 0) {
        if (errno == EINTR) continue;
        // Some file systems cannot flush a folder; the file itself is already on disk.
        if (errno == EINVAL || errno == ENOTSUP || errno == EOPNOTSUPP) return {};
        return os_fail(errno);
    }
    return {};
}

// Creates the folder and every missing one above it. Each new folder is flushed into its
// parent: otherwise a crash can take the folder, and a file renamed into it, away again.
Result<void> make_folders(const fs::path& folder) {
    std::vector<fs::path> missing;
    for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
        struct stat st {};
        if (::stat(at.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return os_fail(ENOTDIR);
            break;
        }
        if (errno != ENOENT) return os_fail(errno);
        missing.push_back(at);
        if (at == at.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // Another writer may make the same folder at the same time.
        if (::mkdir(it->c_str(), 0777) != 0 && errno != EEXIST) return os_fail(errno);
        QLR_CHECK(flush_folder(it->parent_path()));
    }
    return {};
}

Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_fail(errno);
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

std::string too_large_text() { return fmt::format("file larger than {} MiB", kMaxReadBytes >> 20); }

// The read itself; `missing` is set instead of failing when the file does not exist.
Result<std::string> read_whole(const fs::path& path, bool* missing) {
    if (has_nul(path)) return os_fail(EINVAL);
    // Not blocking, so a named pipe cannot hold the caller before it is looked at.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT && missing) {
            *missing = true;
            return std::string();
        }
        return os_fail(errno);
    }
    Fd guard(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return os_fail(errno);
    if (S_ISDIR(st.st_mode)) return os_fail(EISDIR);
    // A device or a pipe has no end (/dev/zero, /dev/urandom) and would fill the memory.
    if (!S_ISREG(st.st_mode)) return fail(kNotRegularFileText);
    if (static_cast<std::uintmax_t>(st.st_size) > kMaxReadBytes) return fail(too_large_text());
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Read straight into the text: every fresh page of memory costs a fault, so for a big file
    // a second buffer costs more than the copy. The one byte more lets the end be seen
    // without growing the text.
    std::string out;
    size_t got = 0;
    const size_t want = static_cast<size_t>(st.st_size) + 1;
    if (want >= kBigRead) {
        out.reserve(want);
        take_pages(out.data(), want);
    }
    out.resize(want);
    for (;;) {
        // The file may grow while it is read.
        if (got == out.size()) {
            if (out.size() > kMaxReadBytes) return fail(too_large_text());
            out.resize(std::min(kMaxReadBytes + 1, out.size() * 2 + 65536));
        }
        ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_fail(errno);
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    if (got > kMaxReadBytes) return fail(too_large_text());
    out.resize(got);
    if (!is_valid_utf8(out)) return fail(kNotUtf8Text);
    return out;
}

}  // namespace

std::string io_error_text(int err) {
    return fmt::format("{} (os error {})", std::system_category().message(err), err);
}

bool is_valid_utf8(std::string_view s) {
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        char32_t min;
        char32_t c;
        if ((b & 0xE0) == 0xC0) {
            len = 2, min = 0x80, c = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3, min = 0x800, c = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4, min = 0x10000, c = b & 0x07;
        } else {
            return false;
        }
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            auto cb = static_cast<unsigned char>(s[i + k]);
            if ((cb & 0xC0) != 0x80) return false;
            c = (c << 6) | (cb & 0x3F);
        }
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

fs::path atomic_temp_path(const fs::path& target) {
    const std::string name = target.filename().string();
    const auto dot = name.rfind('.');
    std::string tmp_name;
    if (dot == std::string::npos || dot == 0) {
        tmp_name = name + ".x.tmp";
    } else if (!is_valid_utf8(std::string_view(name).substr(dot + 1))) {
        tmp_name = name.substr(0, dot) + ".x.tmp";
    } else {
        tmp_name = name + ".tmp";
    }
    return target.parent_path() / tmp_name;
}

Result<void> atomic_write_text(const fs::path& path, std::string_view text) {
    if (has_nul(path)) return os_fail(EINVAL);
    const std::string name = path.filename().string();
    // A path ending in "/", "." or ".." names a folder, never a file that a rename could replace.
    if (name.empty() || name == "." || name == "..") return os_fail(EISDIR);

    const fs::path parent = path.parent_path();
    if (!parent.empty()) QLR_CHECK(make_folders(parent));

    const fs::path tmp = atomic_temp_path(path);
    {
        // A leftover of a killed write, or a link someone put at the name, goes first; the
        // temporary file is then made new, so it is never written through a link.
        if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return os_fail(errno);
        int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) return os_fail(errno);
        Fd guard(fd);
        QLR_CHECK(write_all(fd, text));
        // The data must be on disk before the rename makes it the target: otherwise a crash
        // can leave the target empty or half-written.
        QLR_CHECK(flush_fd(fd));
        if (guard.close() != 0) return os_fail(errno);
    }
#ifdef QUILLORA_TEST_HOOKS
    if (g_before_rename) g_before_rename(tmp);
#endif
    if (::rename(tmp.c_str(), path.c_str()) != 0) return os_fail(errno);
    // The rename lives in the folder: flush it so the new file survives a crash.
    return flush_folder(parent);
}

Result<void> sync_folder(const fs::path& folder) { return flush_folder(folder); }

Result<bool> rename_aside(const fs::path& from, const fs::path& to) {
    if (has_nul(from) || has_nul(to)) return os_fail(EINVAL);
    int done = -1;
#ifdef RENAME_NOREPLACE
    done = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (done != 0 && errno != EINVAL && errno != ENOSYS) {
        if (errno == EEXIST) return false;
        return os_fail(errno);
    }
#endif
    if (done != 0) {
        // A file system without the no-replace rename: look first, a race here only costs an
        // older copy of the same unreadable file.
        struct stat st {};
        if (::lstat(to.c_str(), &st) == 0) return false;
        if (::rename(from.c_str(), to.c_str()) != 0) return os_fail(errno);
    }
    auto flushed = flush_folder(to.parent_path());
    if (flushed && from.parent_path() != to.parent_path()) flushed = flush_folder(from.parent_path());
    if (!flushed) {
        // Not known to be on disk: put it back, so that nothing takes its place on that belief.
        (void)::rename(to.c_str(), from.c_str());
        return std::unexpected(flushed.error());
    }
    return true;
}

Result<std::string> read_text_file(const fs::path& path) { return read_whole(path, nullptr); }

Result<std::optional<std::string>> read_text_file_if_exists(const fs::path& path) {
    bool missing = false;
    QLR_TRY(std::string text, read_whole(path, &missing));
    if (missing) return std::optional<std::string>{};
    return std::optional<std::string>(std::move(text));
}

Result<PieceWriter> PieceWriter::create(const fs::path& path, unsigned mode) {
    if (has_nul(path)) return os_fail(EINVAL);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) return os_fail(errno);
    return PieceWriter(fd);
}

PieceWriter::~PieceWriter() {
    if (fd_ >= 0) ::close(fd_);
}

Result<void> PieceWriter::append(std::string_view bytes) {
    if (fd_ < 0) return os_fail(EBADF);
    return write_all(fd_, bytes);
}

Result<void> PieceWriter::finish() {
    if (fd_ < 0) return os_fail(EBADF);
    Fd guard(std::exchange(fd_, -1));
    QLR_CHECK(flush_fd(guard.get()));
    if (guard.close() != 0) return os_fail(errno);
    return {};
}

Result<PieceReader> PieceReader::open(const fs::path& path) {
    if (has_nul(path)) return os_fail(EINVAL);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return os_fail(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        return os_fail(e);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return os_fail(EINVAL);
    }
    return PieceReader(fd, static_cast<std::uint64_t>(st.st_size));
}

PieceReader::~PieceReader() {
    if (fd_ >= 0) ::close(fd_);
}

Result<std::string> PieceReader::read(std::uint64_t offset, std::size_t n) const {
    if (offset > size_ || n > size_ - offset) return fail("unexpected end of file");
    std::string out(n, '\0');
    std::size_t got = 0;
    while (got < n) {
        ssize_t r = ::pread(fd_, out.data() + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0) {
            if (errno == EINTR) continue;
            return os_fail(errno);
        }
        if (r == 0) return fail("unexpected end of file");
        got += static_cast<std::size_t>(r);
    }
    return out;
}

#ifdef QUILLORA_TEST_HOOKS
void set_atomic_write_hook(void (*before_rename)(const fs::path& tmp)) { g_before_rename = before_rename; }
void set_folder_flush_hook(void (*flushed)(const fs::path& folder)) { g_folder_flushed = flushed; }
#endif

}  // namespace qlr
