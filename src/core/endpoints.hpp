#pragma once
// Base addresses of outside services. Callers pass the real address as the default; a
// test build (QUILLORA_TEST_HOOKS) also reads overrides from the JSON object in the file
// named by QUILLORA_ENDPOINTS, so the whole program can run against loopback fakes.

#include <string>
#include <string_view>

namespace qlr {

std::string endpoint(std::string_view name, std::string_view real_default);

}  // namespace qlr
