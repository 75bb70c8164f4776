#pragma once
// UTF-8 repairs for texts that came off the network and go on to the page.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/text.hpp"

namespace qlr {

// The text with every invalid sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view bytes);

// The first `n` characters (code points) of the text, repaired as above.
std::string first_chars(std::string_view bytes, std::size_t n);


}  // namespace qlr
