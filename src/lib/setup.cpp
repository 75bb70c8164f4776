#include "lib/setup.hpp"

#include <system_error>

#include "lib/data_dir.hpp"
#include "lib/startup_hooks.hpp"

namespace qlr {
namespace fs = std::filesystem;

namespace {
bool listing_is_empty(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return true;  // cannot be listed: treated like an empty folder
    return it == fs::directory_iterator();
}
}  // namespace

void prepare_data_folder(const fs::path& data, const fs::path& sibling) {
    std::error_code ec;
    if (listing_is_empty(data) && fs::is_directory(sibling, ec)) {
        fs::create_directories(data, ec);
        for (fs::directory_iterator it(sibling, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code entry_ec;
            const fs::path& src = it->path();
            if (!fs::is_regular_file(src, entry_ec)) continue;  // follows links; folders are never copied
            fs::copy_file(src, data / src.filename(), fs::copy_options::overwrite_existing, entry_ec);
        }
    }
    fs::create_directories(data, ec);
}

void remove_leftover_temps(const fs::path& data) {
    std::error_code ec;
    for (fs::directory_iterator it(data, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code entry_ec;
        // Only what a whole-file write leaves when it is killed between writing and renaming;
        // a folder of that name is not one.
        if (!name.ends_with(".tmp") || it->symlink_status(entry_ec).type() == fs::file_type::directory) continue;
        fs::remove(it->path(), entry_ec);
    }
}

Result<void> setup_app() {
    QLR_TRY(fs::path data, resolve_data_folder());
    if (data.has_parent_path() && data.parent_path() != data)
        prepare_data_folder(data, data.parent_path() / kSiblingBundleId);
    else {
        std::error_code ec;
        fs::create_directories(data, ec);
    }
    // Before anything of this run writes: a store's temporary file is never read, and one
    // left by a crash would only fill the folder.
    remove_leftover_temps(data);
    set_data_dir(data);
    run_startup_hooks();
    return {};
}

}  // namespace qlr
