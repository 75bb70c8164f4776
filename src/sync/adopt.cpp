#include "sync/context.hpp"

#include <fmt/format.h>

#include "cindral/hlc.hpp"
#include "cindral/store.hpp"
#include "sync/log_lock.hpp"

namespace qlr::sync {

namespace fs = std::filesystem;

Result<std::size_t> adopt_logs(const SyncContext& ctx, const fs::path& from, const fs::path& to, std::string_view ds) {
    QLR_TRY(cindral::Dataset old_ds, lift(cindral::resolve_dataset(from, ds)));
    QLR_TRY(cindral::Dataset new_ds, lift(cindral::resolve_dataset(to, ds)));
    if (same_folder(old_ds.dir, new_ds.dir)) return std::size_t{0};
    // The root is made here and nowhere else but for the default one: a write never makes
    // the root it was given, so a folder that went away is not taken for an empty one.
    std::error_code made;
    fs::create_directories(to, made);
    if (made) return fail(cindral::io_error_text(made.value()));
    QLR_TRY(std::string dev, lift(cindral::device_id(ctx.data)));
    const std::string own_name = fmt::format("{}.jsonl", dev);

    const fs::path old_log = cindral::log_dir_of(old_ds);
    const fs::path new_log = cindral::log_dir_of(new_ds);
    QLR_TRY(std::vector<std::string> names, lift(cindral::list_log_files(old_ds.root, old_log)));
    auto held = lock_log_folder(new_log);
    std::size_t count = 0;
    for (const std::string& name : names) {
        QLR_TRY(std::optional<std::string> old_text, lift(cindral::read_opt(old_ds.root, old_log / name)));
        if (!old_text) continue;  // vanished since the listing
        const fs::path target = new_log / name;
        QLR_TRY(std::optional<std::string> new_text, lift(cindral::read_opt(new_ds.root, target)));
        if (!new_text) {
            QLR_CHECK(lift(cindral::atomic_write(new_ds.root, target, *old_text)));
            ++count;
        } else if (name == own_name) {
            // This device's history joins the log there; the duplicate lines merge to the
            // same state and a later compaction drops them.
            std::string text;
            if (!new_text->empty() && !new_text->ends_with('\n')) text = "\n";
            text += *old_text;
            QLR_CHECK(lift(cindral::append_file(new_ds.root, target, text)));
            ++count;
        }
        // Another device's log already there is that device's business.
    }
    return count;
}

}  // namespace qlr::sync
