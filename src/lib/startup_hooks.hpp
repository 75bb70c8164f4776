#pragma once
// Services that start once the data folder is known (the loopback player server, ...).
// Each registers itself here; a failure is the service's own business.

#include <functional>

namespace qlr {

void add_startup_hook(std::function<void()> hook);
void run_startup_hooks();

}  // namespace qlr
