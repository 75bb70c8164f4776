#include "core/endpoints.hpp"

#ifdef QUILLORA_TEST_HOOKS
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <mutex>
#endif

namespace qlr {

std::string endpoint(std::string_view name, std::string_view real_default) {
#ifdef QUILLORA_TEST_HOOKS
    // Read again whenever QUILLORA_ENDPOINTS names another file: a test process that starts a
    // fresh fake (on a fresh port) for each check points the variable at a fresh file.
    static std::mutex m;
    static bool read = false;
    static std::string read_from;
    static nlohmann::json table;
    const char* env = std::getenv("QUILLORA_ENDPOINTS");
    const std::string path = env ? env : "";
    std::lock_guard l(m);
    if (!read || path != read_from) {
        read = true;
        read_from = path;
        table = nlohmann::json::object();
        if (!path.empty()) {
            std::ifstream in(path);
            auto j = nlohmann::json::parse(in, nullptr, false);
            if (j.is_object()) table = std::move(j);
        }
    }
    if (auto it = table.find(std::string(name)); it != table.end() && it->is_string()) return it->get<std::string>();
#else
    (void)name;
#endif
    return std::string(real_default);
}

}  // namespace qlr
