#pragma once
// The sync context every sync command opens first: the data folder, the home folder and
// the resolved sync root. This is the sync side's only reader of the data-folder cell.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "cindral/result.hpp"
#include "core/error.hpp"

namespace qlr::sync {

struct SyncContext {
    std::filesystem::path data;
    std::optional<std::filesystem::path> home;
    std::filesystem::path root;
};

inline constexpr const char* kDefaultRootName = "cindral-data";

// "data dir not initialised" before the setup hook has run, else the context with the
// root text resolved.
Result<SyncContext> open_sync_context(std::string_view root_text);

// The absolute sync root of what the user typed: empty means the default folder in the
// data folder, "~" and "~/..." the home folder. Nothing is created.
Result<std::filesystem::path> resolve_root(const std::filesystem::path& data,
                                           const std::optional<std::filesystem::path>& home,
                                           std::string_view root_text);

// Whether the root text names the default folder in the data folder, which a write may make.
bool is_default_root(std::string_view root_text);

// What a write into a chosen root that is not there answers: the folder is never made again
// by a write, so the user is told to bring it back.
std::string root_missing_text(const std::filesystem::path& root);

// Before a write below the root: the default root is made when missing, a chosen one that is
// not there fails with root_missing_text and nothing is made.
Result<void> root_for_writing(const std::filesystem::path& root, bool may_make);

// Whether two paths name one folder by their components: repeated or trailing
// separators and "." make no difference; ".." and links are not resolved.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

// Carries the dataset's logs from one root to another: missing logs are copied, this
// device's log is appended to, other devices' logs already there are left alone. Nothing
// in the old root changes. The new root is made when it is missing: choosing it is the
// user's act that makes it. Answers how many files were copied or appended.
Result<std::size_t> adopt_logs(const SyncContext& ctx, const std::filesystem::path& from,
                               const std::filesystem::path& to, std::string_view ds);

// A failure of the store library as a command error; its texts are shown as they are.
template <class T>
Result<T> lift(cindral::Result<T> r) {
    if (!r) return fail(std::move(r.error()));
    if constexpr (std::is_void_v<T>)
        return {};
    else
        return std::move(*r);
}

}  // namespace qlr::sync
