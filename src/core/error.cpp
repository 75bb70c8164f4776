/*
 * Renders an AppError as text, prefixing the NotFound kind and passing Message through unchanged.
 */
#include "core/error.hpp"

#include <fmt/format.h>

namespace qlr {

std::string error_text(const AppError& e) {
    if (e.kind == AppError::Kind::NotFound) return fmt::format("Not found: {}", e.text);
    return e.text;
}

}  // namespace qlr
