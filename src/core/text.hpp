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

namespace qlr {

// Percent-encodes every byte outside the unreserved set A-Z a-z 0-9 - _ . ~ (upper-case hex).
std::string percent_encode(std::string_view s);
// Decodes %XX escapes; '+' stays '+' unless plus_as_space.
std::string percent_decode(std::string_view s, bool plus_as_space = false);

// Appends one code point as UTF-8.
void append_utf8(std::string& out, char32_t c);

// The bytes as UTF-8 text: every ill-formed sequence (overlong forms, surrogates, values past
// U+10FFFF, cut sequences) becomes one U+FFFD per maximal bad subpart.
std::string utf8_lossy(std::string_view bytes);

// Appends s as a JSON string: quote, backslash and control characters escaped, the rest
// unchanged (so the text must already be valid UTF-8).
void write_json_string(std::string& out, std::string_view s);

}  // namespace qlr
