#pragma once
// Unicode rules of the song lookups: scraped pages arrive in any state, so everything
// here accepts broken UTF-8 and never fails.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/text.hpp"
#include <vector>

namespace qlr::song {


// Full Unicode lower-casing (special casing included), locale-independent.
std::string lower_text(std::string_view s);
// The lower-case form of one code point, which may be several code points long.
std::string lower_char(char32_t c);

// Unicode letters (the Alphabetic property) and numbers (categories Nd, Nl, No).
bool is_alphanumeric(char32_t c);

// Number of code points.
std::size_t char_count(std::string_view s);
// The first n code points.
std::string_view first_chars(std::string_view s, std::size_t n);

// Pieces between runs of Unicode white space, empty pieces left out.
std::vector<std::string_view> split_whitespace(std::string_view s);
// The pieces of split_whitespace joined by single spaces.
std::string collapse_whitespace(std::string_view s);


}  // namespace qlr::song
