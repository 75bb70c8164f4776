#include "lib/inline_commands.hpp"

#include <climits>
#include <cstring>
#include <mutex>

#include "core/text.hpp"
#include "lib/data_dir.hpp"

namespace qlr {

namespace {
std::mutex g_opened_mutex;
std::vector<std::string> g_opened_urls;  // nothing on the desktop adds to it yet

// Where `c` last stands in `s`. The library's search from the back goes a byte at a time: a
// path of a megabyte (the page sends what it is given) took over a millisecond for each look.
size_t last_of(std::string_view s, char c) {
#ifdef __GLIBC__
    const void* at = s.empty() ? nullptr : memrchr(s.data(), c, s.size());
    return at ? static_cast<size_t>(static_cast<const char*>(at) - s.data()) : std::string_view::npos;
#else
    return s.rfind(c);
#endif
}

// The last name of a path as a file system sees it: trailing "/" and "/." do not count.
std::string_view last_component(std::string_view p) {
    for (;;) {
        if (p.size() > 1 && p.ends_with('/')) {
            p.remove_suffix(1);
        } else if (p.size() > 2 && p.ends_with("/.")) {
            p.remove_suffix(2);
        } else {
            break;
        }
    }
    auto slash = last_of(p, '/');
    return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

bool has_extension(std::string_view name) {
    if (name.empty() || name == "..") return false;
    auto dot = last_of(name, '.');
    return dot != std::string_view::npos && dot > 0;
}
}  // namespace

Result<std::string> resolve_library_path(std::string_view raw, const std::optional<std::filesystem::path>& home) {
    const std::string_view trimmed = trim_unicode(raw);
    std::string path;
    path.reserve(trimmed.size() + sizeof("/quillora.jsonl"));
    path.assign(trimmed);
    if (path.empty()) return fail("경로가 비어 있습니다");
    if (path == "~" || path.starts_with("~/")) {
        if (!home) return fail("home dir unknown");
        std::string rest = path.size() > 2 ? path.substr(2) : "";
        if (rest.starts_with('/')) {
            path = rest;
        } else {
            path = home->string();
            if (!rest.empty()) path += (path.ends_with('/') ? "" : "/") + rest;
        }
    }
    if (!path.starts_with('/')) return fail("절대 경로(또는 ~/…)를 입력하세요");
    std::error_code ec;
    // A name past the system's limit is no folder (the look-up fails with "too long"), and
    // asking would copy it once more.
    const bool folder = path.size() < PATH_MAX && std::filesystem::is_directory(path, ec);
    if (folder || !has_extension(last_component(path))) {
        if (!path.ends_with('/')) path += '/';
        path += "quillora.jsonl";
    }
    return path;
}

std::vector<std::string> take_opened_urls() {
    std::lock_guard lock(g_opened_mutex);
    return std::exchange(g_opened_urls, {});
}

Result<Answer> cmd_app_platform(const Args&, App&) {
#ifdef __APPLE__
    return Answer::of(nlohmann::json("macos"));
#else
    return Answer::of(nlohmann::json("linux"));
#endif
}

Result<Answer> cmd_keep_awake(const Args& a, App&) {
    // The page keeps the screen awake by its own means; the flag is only read.
    QLR_TRY(bool on, a.boolean("on"));
    (void)on;
    return Answer::null();
}

Result<Answer> cmd_take_opened(const Args&, App&) { return Answer::of(nlohmann::json(take_opened_urls())); }

Result<Answer> cmd_resolve_library_path(const Args& a, App&) {
    QLR_TRY(std::string_view raw, a.text_view("raw"));
    QLR_TRY(std::string path, resolve_library_path(raw, home_dir()));
    return Answer::text(std::move(path));
}

}  // namespace qlr

#ifdef QUILLORA_TEST_HOOKS
namespace qlr {
Result<Answer> cmd_test_emit_event(const Args& a, App& app) {
    QLR_TRY(std::string event, a.text("event"));
    QLR_TRY(std::uint32_t count, a.u32("count"));
    app.spawn([&app, event, count] {
        for (std::uint32_t i = 0; i < count; ++i) app.emit(event, std::to_string(i));
    });
    return Answer::null();
}
}  // namespace qlr
#endif
