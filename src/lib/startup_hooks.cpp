/*
 * Keeps the hooks in a function-local static, so they can be added during static initialisation,
 * and runs them in order.
 */
#include "lib/startup_hooks.hpp"

#include <vector>

namespace qlr {
namespace {
std::vector<std::function<void()>>& hooks() {
    static std::vector<std::function<void()>> list;
    return list;
}
}  // namespace

void add_startup_hook(std::function<void()> hook) { hooks().push_back(std::move(hook)); }

void run_startup_hooks() {
    for (auto& h : hooks()) h();
}

}  // namespace qlr
