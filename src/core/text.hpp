#pragma once
// Text helpers shared by the commands: all texts are UTF-8.

#include <string>
#include <string_view>

namespace qlr {

// True for the code points that Unicode classes as white space.
bool is_unicode_space(char32_t c);

// Drops Unicode white space from both ends.
std::string_view trim_unicode(std::string_view s);

// Decodes one code point at s[i] and advances i; invalid bytes decode as U+FFFD, one byte each.
char32_t next_code_point(std::string_view s, size_t& i);

}  // namespace qlr
