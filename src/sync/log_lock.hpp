#pragma once
// One lock per log folder for every writer of this process: the store's write and
// compaction, the relay's appender and the GitHub download. A writer that replaces a
// whole log holds it from its last look at the file to the rename, so no line another
// writer appended in between can be dropped.

#include <filesystem>
#include <mutex>

namespace qlr::sync {

std::unique_lock<std::mutex> lock_log_folder(const std::filesystem::path& log_dir);

}  // namespace qlr::sync
