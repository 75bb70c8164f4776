/*
 * Does lower-casing and character classes through ICU, and counting, cutting and splitting through
 * next_code_point, which moves the index past one code point per call. first_chars and
 * split_whitespace return views into their input, so that text must outlive the results;
 * collapse_whitespace copies the pieces into a new string.
 */
#include "lyrics/unicode.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "core/text.hpp"

namespace qlr::song {

std::string lower_text(std::string_view s) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    // The root locale keeps the result the same on every system; under a Turkish locale "I" would
    // become a dotless i.
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::string lower_char(char32_t c) {
    // ASCII is handled without building an ICU string. Beyond it one code point can grow: U+0130
    // becomes "i" plus a combining dot.
    if (c < 0x80) return std::string(1, static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    icu::UnicodeString u(static_cast<UChar32>(c));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

bool is_alphanumeric(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    auto cp = static_cast<UChar32>(c);
    return u_hasBinaryProperty(cp, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(cp) & U_GC_N_MASK) != 0;
}

std::size_t char_count(std::string_view s) {
    std::size_t count = 0;
    for (size_t i = 0; i < s.size();) {
        next_code_point(s, i);
        ++count;
    }
    return count;
}

std::string_view first_chars(std::string_view s, std::size_t n) {
    size_t i = 0;
    for (std::size_t k = 0; k < n && i < s.size(); ++k) next_code_point(s, i);
    return s.substr(0, i);
}

std::vector<std::string_view> split_whitespace(std::string_view s) {
    std::vector<std::string_view> out;
    size_t start = std::string_view::npos;
    for (size_t i = 0; i < s.size();) {
        // Remembers where this code point begins, since next_code_point moves i past it; a piece
        // must end before the space.
        size_t at = i;
        bool space = is_unicode_space(next_code_point(s, i));
        if (space) {
            if (start != std::string_view::npos) out.push_back(s.substr(start, at - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = at;
        }
    }
    // Text that ends without white space still has its last piece open here.
    if (start != std::string_view::npos) out.push_back(s.substr(start));
    return out;
}

std::string collapse_whitespace(std::string_view s) {
    std::string out;
    for (auto piece : split_whitespace(s)) {
        if (!out.empty()) out += ' ';
        out += piece;
    }
    return out;
}

}  // namespace qlr::song
