#include "core/endpoints.hpp"

#ifdef QUILLORA_TEST_HOOKS
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#endif

namespace qlr {

#ifdef QUILLORA_TEST_HOOKS
namespace {
const nlohmann::json& overrides() {
    static const nlohmann::json table = [] {
        const char* path = std::getenv("QUILLORA_ENDPOINTS");
        if (!path || !*path) return nlohmann::json::object();
        std::ifstream in(path);
        auto j = nlohmann::json::parse(in, nullptr, false);
        return j.is_object() ? j : nlohmann::json::object();
    }();
    return table;
}
}  // namespace
#endif

std::string endpoint(std::string_view name, std::string_view real_default) {
#ifdef QUILLORA_TEST_HOOKS
    const auto& t = overrides();
    if (auto it = t.find(std::string(name)); it != t.end() && it->is_string()) return it->get<std::string>();
#else
    (void)name;
#endif
    return std::string(real_default);
}

}  // namespace qlr
