/*
 * Turns the typed root text into an absolute path, bundles it with the data and home folders, and
 * guards writes against a root that has gone away. Resolving is text work only; the root is first
 * looked at on disk in root_for_writing. Blank text both selects the default folder and makes
 * is_default_root true, and the two agree because they trim alike.
 */
#include "sync/context.hpp"

#include <vector>

#include <fmt/format.h>

#include "cindral/store.hpp"
#include "core/text.hpp"
#include "lib/data_dir.hpp"

namespace qlr::sync {

namespace fs = std::filesystem;

Result<SyncContext> open_sync_context(std::string_view root_text) {
    QLR_TRY(fs::path data, require_data_dir());
    SyncContext ctx;
    ctx.data = std::move(data);
    ctx.home = home_dir();
    QLR_TRY(ctx.root, resolve_root(ctx.data, ctx.home, root_text));
    return ctx;
}

Result<fs::path> resolve_root(const fs::path& data, const std::optional<fs::path>& home, std::string_view root_text) {
    std::string_view text = trim_unicode(root_text);
    if (text.empty()) return data / kDefaultRootName;
    std::string path;
    // Another user's home, as in "~name", is not expanded and fails the absolute-path check below.
    if (text == "~" || text.starts_with("~/")) {
        if (!home) return fail("home dir unknown");
        if (text == "~") {
            path = home->string();
        } else {
            path = (*home / std::string(text.substr(2))).string();
        }
    } else {
        path = std::string(text);
    }
    if (!path.starts_with('/')) return fail("절대 경로(또는 ~/…)를 입력하세요");
    return fs::path(path);
}

bool is_default_root(std::string_view root_text) { return trim_unicode(root_text).empty(); }

std::string root_missing_text(const fs::path& root) {
    return fmt::format("동기화 폴더가 없습니다: {} — 드라이브나 클라우드 폴더가 연결되어 있는지 확인해 주세요",
                       cindral::utf8_lossy(root.string()));
}

Result<void> root_for_writing(const fs::path& root, bool may_make) {
    if (may_make) return lift(cindral::make_root(root));
    std::error_code ec;
    // The error_code overload does not throw, so a plain file or an unreadable path gets the same
    // message as a missing folder.
    if (!fs::is_directory(root, ec)) return fail(root_missing_text(root));
    return {};
}

namespace {
std::vector<std::string_view> components(std::string_view p, bool& absolute) {
    absolute = p.starts_with('/');
    std::vector<std::string_view> out;
    size_t i = 0;
    // "/a//./b/" yields a and b; empty parts and "." are skipped.
    while (i <= p.size()) {
        size_t slash = p.find('/', i);
        if (slash == std::string_view::npos) slash = p.size();
        std::string_view part = p.substr(i, slash - i);
        if (!part.empty() && part != ".") out.push_back(part);
        i = slash + 1;
    }
    return out;
}
}  // namespace

bool same_folder(const fs::path& a, const fs::path& b) {
    const std::string& sa = a.native();
    const std::string& sb = b.native();
    if (sa == sb) return true;
    bool abs_a = false, abs_b = false;
    auto ca = components(sa, abs_a);
    auto cb = components(sb, abs_b);
    // Comparing the flags keeps "/a/b" and "a/b" apart, whose components are equal.
    return abs_a == abs_b && ca == cb;
}

}  // namespace qlr::sync
