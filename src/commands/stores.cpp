/*
 * Reads, writes, sets aside and deletes the page's named stores in the data folder, and gives it
 * plain file access by path. Every store command goes through `store_path`, which checks the name
 * before joining it to the folder; the file commands take the path as given. Writes go through
 * `atomic_write_text`. A missing store is an ordinary case with a null answer, while other system
 * errors are reported.
 */
#include "commands/stores.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

#include <fmt/format.h>

#include "core/fileio.hpp"
#include "lib/data_dir.hpp"

namespace qlr {

namespace fs = std::filesystem;

namespace {
// Counted in bytes, which equal characters here because only ASCII passes.
constexpr size_t kMaxStoreName = 96;
constexpr const char* kMakerFolder = "com.harrowmint.desktop";

// Compares ranges directly so that the locale has no say. A slash is not in the set, so a name
// cannot reach into another folder.
bool store_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
}

std::uint64_t mtime_ms(const struct stat& st) {
#ifdef __APPLE__
    const auto& ts = st.st_mtimespec;
#else
    const auto& ts = st.st_mtim;
#endif
    // Times before 1970 become 0, as the result is unsigned and would wrap to a huge number.
    if (ts.tv_sec < 0) return 0;
    // Whole milliseconds, the rest cut off: 12 s and 345678901 ns give 12345.
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000;
}
}  // namespace

// The ban on a leading dot rules out "." and ".." as well as hidden files.
bool is_store_name(std::string_view name) {
    if (name.empty() || name.size() > kMaxStoreName || name.front() == '.') return false;
    for (char c : name)
        if (!store_char(c)) return false;
    return true;
}

Result<fs::path> store_path(std::string_view name) {
    // The name is checked before the folder is looked up, so a bad name gets this error even when
    // there is no data folder yet.
    if (!is_store_name(name)) return fail(fmt::format("bad store name: {}", name));
    QLR_TRY(fs::path dir, require_data_dir());
    return dir / name;
}

std::optional<fs::path> vel_settings_path() {
    // The data folder's own parent (Application Support on macOS, the XDG data folder
    // elsewhere) is where the maker's applications keep their folders; it is known before
    // the setup hook has filled the data folder cell.
    auto data = resolve_data_folder();
    if (!data) return std::nullopt;
    return data->parent_path() / kMakerFolder / "settings.json";
}

Result<Answer> cmd_store_read(const Args& a, App&) {
    QLR_TRY(std::string name, a.text("name"));
    QLR_TRY(fs::path path, store_path(name));
    // A missing file comes back as an empty optional and becomes null, so the page can tell "never
    // written" from an empty store.
    QLR_TRY(std::optional<std::string> text, read_text_file_if_exists(path));
    if (!text) return Answer::null();
    return Answer::text(std::move(*text));
}

Result<Answer> cmd_store_write(const Args& a, App&) {
    QLR_TRY(std::string name, a.text("name"));
    QLR_TRY(std::string text, a.text("text"));
    QLR_TRY(fs::path path, store_path(name));
    QLR_CHECK(atomic_write_text(path, text));
    return Answer::null();
}

// Puts the mark before the last extension so the kept copy retains its type: "list.json" at 1700
// becomes "list.bad-1700.json", and "list", or a name whose only dot comes first, gets the mark at
// its end.
std::string aside_store_name(std::string_view name, std::uint64_t ms) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return fmt::format("{}.bad-{}", name, ms);
    return fmt::format("{}.bad-{}{}", name.substr(0, dot), ms, name.substr(dot));
}

Result<Answer> cmd_store_keep_aside(const Args& a, App&) {
    QLR_TRY(std::string name, a.text("name"));
    QLR_TRY(fs::path path, store_path(name));
    struct stat st {};
    // lstat looks at the entry itself, so even a link whose target is gone is found and moved
    // aside.
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return Answer::null();
        return fail(io_error_text(errno));
    }
    auto ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    // A copy kept in the same millisecond is never replaced: the next free one is taken.
    for (int step = 0; step < 1000; ++step) {
        std::string aside = aside_store_name(name, ms + static_cast<std::uint64_t>(step));
        // False means that the name is taken and the next millisecond is tried; any other failure
        // ends the command here.
        QLR_TRY(bool moved, rename_aside(path, path.parent_path() / aside));
        if (moved) return Answer::text(std::move(aside));
    }
    // All 1000 names were taken; the store is still in its old place.
    return fail(io_error_text(EEXIST));
}

Result<Answer> cmd_store_delete(const Args& a, App&) {
    QLR_TRY(std::string name, a.text("name"));
    QLR_TRY(fs::path path, store_path(name));
    // A store that is already gone counts as deleted, so the command can be repeated.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(io_error_text(errno));
    return Answer::null();
}

Result<Answer> cmd_file_stat(const Args& a, App&) {
    QLR_TRY(std::string path, a.text("path"));
    nlohmann::ordered_json out;
    struct stat st {};
    // A NUL byte would make the system look at a shorter path than the one asked about.
    if (path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0) {
        out["exists"] = true;
        out["size"] = static_cast<std::uint64_t>(st.st_size);
        out["mtime"] = mtime_ms(st);
    } else {
        // Any failed lookup ends up here, a denied one included, so false means "could not be
        // seen" and not strictly "is not there".
        out["exists"] = false;
        out["size"] = 0;
        out["mtime"] = 0;
    }
    return Answer::of(out);
}

Result<Answer> cmd_file_read(const Args& a, App&) {
    QLR_TRY(std::string path, a.text("path"));
    auto text = read_text_file(path);
    // The path is put in front because the page may have asked for any file, and the system's text
    // does not name it.
    if (!text) return fail(fmt::format("{}: {}", path, error_text(text.error())));
    return Answer::text(std::move(*text));
}

Result<Answer> cmd_file_write(const Args& a, App&) {
    QLR_TRY(std::string path, a.text("path"));
    QLR_TRY(std::string text, a.text("text"));
    QLR_CHECK(atomic_write_text(path, text));
    return Answer::null();
}

Result<Answer> cmd_vel_settings(const Args&, App&) {
    auto path = vel_settings_path();
    if (!path) return Answer::null();
    // These settings are optional: an unknown folder, a missing file and an unreadable one all
    // answer null.
    auto text = read_text_file(*path);
    if (!text) return Answer::null();
    return Answer::text(std::move(*text));
}

}  // namespace qlr
