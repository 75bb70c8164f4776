/*
 * Finds the per-user data folder and holds the chosen one for the whole process. Resolving a
 * folder does not store it: set_data_dir has to be called before the two readers return anything.
 * Readers load an atomic pointer without locking, and the mutex is only for writers.
 */
#include "lib/data_dir.hpp"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace qlr {

std::optional<std::filesystem::path> home_dir() {
    if (const char* h = std::getenv("HOME"); h && *h) return std::filesystem::path(h);
    // sysconf gives -1 when the system states no limit, hence the fixed size to fall back on.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd pw{};
    passwd* out = nullptr;
    // A user without an entry also returns 0, but with out left null. The strings of pw lie inside
    // buf, so the folder is copied into a path before buf goes.
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &out) == 0 && out && out->pw_dir && *out->pw_dir)
        return std::filesystem::path(out->pw_dir);
    return std::nullopt;
}

Result<std::filesystem::path> resolve_data_folder() {
#ifdef __APPLE__
    auto home = home_dir();
    if (!home) return fail("unknown path");
    return *home / "Library" / "Application Support" / kBundleId;
#else
    // A relative value is ignored as if unset, and the home folder is used.
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/') return std::filesystem::path(x) / kBundleId;
    auto home = home_dir();
    if (!home) return fail("unknown path");
    return *home / ".local" / "share" / kBundleId;
#endif
}

namespace {
std::mutex g_set_mutex;
std::atomic<const std::filesystem::path*> g_data_dir{nullptr};
}  // namespace

bool set_data_dir(const std::filesystem::path& p) {
    // Makes the check and the store one step, so of two racing callers just one gets true.
    std::lock_guard lock(g_set_mutex);
    if (g_data_dir.load()) return false;
    g_data_dir.store(new std::filesystem::path(p));  // lives as long as the process
    return true;
}

std::optional<std::filesystem::path> data_dir() {
    if (auto* p = g_data_dir.load()) return *p;
    return std::nullopt;
}

Result<std::filesystem::path> require_data_dir() {
    if (auto* p = g_data_dir.load()) return *p;
    return fail("data dir not initialised");
}

}  // namespace qlr
