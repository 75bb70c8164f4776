#include "sync/log_lock.hpp"

#include <map>
#include <memory>
#include <string>

namespace qlr::sync {

std::unique_lock<std::mutex> lock_log_folder(const std::filesystem::path& log_dir) {
    static std::mutex registry_mutex;
    // Few folders are ever synced in one run, so entries are never dropped.
    static std::map<std::string, std::unique_ptr<std::mutex>> registry;
    std::string key = log_dir.lexically_normal().string();
    while (key.size() > 1 && key.ends_with('/')) key.pop_back();
    std::mutex* m;
    {
        std::lock_guard g(registry_mutex);
        auto& slot = registry[key];
        if (!slot) slot = std::make_unique<std::mutex>();
        m = slot.get();
    }
    return std::unique_lock<std::mutex>(*m);
}

}  // namespace qlr::sync
