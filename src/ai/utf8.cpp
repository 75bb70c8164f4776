/*
 * Copies text one code point at a time, putting U+FFFD in place of each invalid sequence.
 */
#include "ai/utf8.hpp"

#include "core/text.hpp"

namespace qlr {

std::string first_chars(std::string_view bytes, std::size_t n) {
    std::string out;
    // A first guess at four bytes a character: 100 bytes with n = 10 reserve 40.
    out.reserve(bytes.size() < n * 4 ? bytes.size() : n * 4);
    std::size_t i = 0;
    for (std::size_t count = 0; i < bytes.size() && count < n; ++count) {
        std::size_t start = i;
        char32_t c = next_code_point(bytes, i);
        // Surrogates and over-long forms are not characters either.
        bool bad = c == 0xFFFD || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF ||
                   (i - start == 2 && c < 0x80) || (i - start == 3 && c < 0x800) || (i - start == 4 && c < 0x10000);
        // U+FFFD read from three bytes is copied as it stands.
        if (bad && !(c == 0xFFFD && i - start == 3))
            append_utf8(out, 0xFFFD);
        else
            out.append(bytes.substr(start, i - start));
    }
    return out;
}

// A character takes at least one byte, so this limit cuts nothing off.
std::string valid_utf8(std::string_view bytes) { return first_chars(bytes, bytes.size()); }

}  // namespace qlr
