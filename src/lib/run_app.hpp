#pragma once

#include "core/error.hpp"
#include "shell/shell.hpp"

namespace qlr {

inline constexpr const char* kProductName = "QLR Quillora";
inline constexpr const char* kVersion = "0.6.12";

// The window list and the package facts the shell is built from.
Result<shell::Context> build_context();

// 16 bytes from the system's entropy source, as hex; stops the program when that fails.
std::string draw_ipc_key();

[[noreturn]] void run_app();

}  // namespace qlr
