#pragma once

#include <expected>
#include <string>

namespace cindral {

// Every failure of the store is a short text that the page shows as it is.
template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace cindral
