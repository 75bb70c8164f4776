#pragma once
// Temporary folders and whole-file reads and writes for tests.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qlr::test {

// A fresh folder, removed with everything in it afterwards. Others may enter it (a test that
// drops root's rights still reaches its files), and a test that took its own rights away
// still gets it removed.
class TempDir {
public:
    TempDir() : TempDir(std::filesystem::temp_directory_path()) {}
    explicit TempDir(const std::filesystem::path& base) {
        std::string tmpl = (base / "qlr-test-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
        path_ = tmpl;
        std::filesystem::permissions(path_, std::filesystem::perms(0755));
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

// A folder in memory where the system has one: for tests that write many small files and
// don't care about the disk, whose flushes would dominate.
inline std::filesystem::path memory_folder() {
    std::error_code ec;
    if (std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
    return std::filesystem::temp_directory_path();
}

// Writes the bytes, making the folders on the way.
inline void put_file(const std::filesystem::path& p, std::string_view bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The file's bytes, or none when it cannot be opened.
inline std::optional<std::string> read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The file's bytes; a missing file reads as empty.
inline std::string get_file(const std::filesystem::path& p) { return read_file(p).value_or(""); }

// Every file under a folder (relative path -> bytes), for "nothing changed" checks.
inline std::vector<std::pair<std::string, std::string>> tree(const std::filesystem::path& dir) {
    std::vector<std::pair<std::string, std::string>> out;
    std::error_code ec;
    if (!std::filesystem::exists(dir, ec)) return out;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec); it != std::filesystem::recursive_directory_iterator();
         ++it) {
        if (it->is_regular_file()) out.emplace_back(std::filesystem::relative(it->path(), dir).string(), get_file(it->path()));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Sets a file's modification time to a fixed instant, in ms since the epoch.
inline void set_mtime_ms(const std::filesystem::path& p, std::int64_t ms) {
    struct timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = ms / 1000;
    ts[0].tv_nsec = ts[1].tv_nsec = (ms % 1000) * 1000000;
    ::utimensat(AT_FDCWD, p.c_str(), ts, 0);
}

// Runs `body` in a child process without root's right to ignore file permissions (as the
// unprivileged "nobody" when the tests run as root) and answers what it wrote to its pipe.
inline std::string run_unprivileged(const std::function<std::string()>& body) {
    int p[2];
    if (::pipe(p) != 0) std::abort();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(p[0]);
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        std::string out = body();
        (void)!::write(p[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(p[1]);
    std::string out;
    char buf[512];
    for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    ::close(p[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return out;
}

}  // namespace qlr::test
