#pragma once
// Runs a system tool with an argument list (never through a shell) and waits for it.

#include <string>
#include <vector>

#include "core/error.hpp"

namespace qlr::freellmapi {

inline constexpr std::size_t kToolErrorChars = 300;

// "{program}: {system error}" when it cannot be started; "{program}: {first 300
// characters of its error output}" when it exits with a failure.
Result<void> run_tool(const std::string& program, const std::vector<std::string>& args);

}  // namespace qlr::freellmapi
