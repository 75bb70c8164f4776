#pragma once
// The commands whose bodies live beside the dispatcher.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/dispatch.hpp"

namespace qlr {

// Turns what the user typed as the library file's place into an absolute file path.
Result<std::string> resolve_library_path(std::string_view raw, const std::optional<std::filesystem::path>& home);

// Takes every link handed to the program so far, leaving none.
std::vector<std::string> take_opened_urls();

Result<Answer> cmd_app_platform(const Args&, App&);
Result<Answer> cmd_keep_awake(const Args&, App&);
Result<Answer> cmd_take_opened(const Args&, App&);
Result<Answer> cmd_resolve_library_path(const Args&, App&);

}  // namespace qlr

#ifdef QUILLORA_TEST_HOOKS
namespace qlr {
// Test builds only: emits `count` events named `event` from a worker, payloads 0..count-1.
Result<Answer> cmd_test_emit_event(const Args&, App&);
}  // namespace qlr
#endif
