/*
 * Works on UTF-8 as raw bytes: decoding and encoding single code points, trimming, percent
 * escapes, repair of ill-formed text and JSON quoting. Trimming walks the text through the decoder
 * and the white space test, while the repair has its own stricter table of lead and second bytes.
 * The writers append to a string the caller owns and leave what it already holds. Nothing is
 * shared between calls except constants.
 */
#include "core/text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace qlr {

bool is_unicode_space(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
        case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

// The caller must pass i < s.size(), since s[i] is read unchecked. i moves forward by at least one
// on every path, so loops built on this function end.
char32_t next_code_point(std::string_view s, size_t& i) {
    auto b = static_cast<unsigned char>(s[i]);
    // The lead byte's top bits give the length; 0 marks a byte that cannot start a sequence, such
    // as a stray continuation byte.
    int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
        ++i;
        return 0xFFFD;
    }
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < len; ++k) {
        auto cb = static_cast<unsigned char>(s[i + k]);
        if ((cb >> 6) != 0x2) {
            // Only the lead byte is skipped, so the byte that broke the sequence is decoded
            // afresh: E2 41 gives U+FFFD and then 'A'.
            ++i;
            return 0xFFFD;
        }
        c = (c << 6) | (cb & 0x3F);
    }
    i += len;
    return c;
}

// The result is a view into the caller's bytes and lives no longer than they do. Text that is all
// white space gives an empty view.
std::string_view trim_unicode(std::string_view s) {
    size_t start = 0;
    while (start < s.size()) {
        size_t j = start;
        if (!is_unicode_space(next_code_point(s, j))) break;
        start = j;
    }
    // No byte of a longer sequence is below 0x80, so plain ASCII at the end is a code point
    // of its own: the end is found from there without walking the text from its start.
    size_t stop = s.size();
    while (stop > start && static_cast<unsigned char>(s[stop - 1]) < 0x80) {
        if (!is_unicode_space(static_cast<unsigned char>(s[stop - 1]))) return s.substr(start, stop - start);
        --stop;
    }
    // What is left ends in a non-ASCII byte or is empty. Such an end may be a wide space, so the
    // rest is decoded forwards and last_keep marks the end of the last code point that is not a
    // space. For "a", U+00A0 and a blank, the blank went above and last_keep stays at 1.
    s = s.substr(0, stop);
    size_t end = start, last_keep = start;
    while (end < s.size()) {
        size_t j = end;
        bool space = is_unicode_space(next_code_point(s, j));
        end = j;
        if (!space) last_keep = end;
    }
    return s.substr(start, last_keep - start);
}

}  // namespace qlr

namespace qlr {

std::string percent_encode(std::string_view s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The worst case is three output bytes for each input byte.
    out.reserve(s.size() * 3);
    for (unsigned char c : s) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.' || c == '~';
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string percent_decode(std::string_view s, bool plus_as_space) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // An escape counts only with two hex digits after it; otherwise the '%' is copied as it
        // stands, so "100%" and "%4" pass through unchanged. Decoded bytes may form any sequence,
        // not just valid UTF-8.
        if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
            i += 2;
        } else if (plus_as_space && s[i] == '+') {
            out += ' ';
        } else {
            out += s[i];
        }
    }
    return out;
}

// The value is encoded as given, so callers keep surrogates and values past U+10FFFF out. U+20AC
// takes the three-byte branch and becomes E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string utf8_lossy(std::string_view s) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    const size_t n = s.size();
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    while (i < n) {
        unsigned char b = byte(i);
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        // Length and the allowed range of the second byte (Unicode table 3-7).
        size_t len = 0;
        // The narrowed ranges reject overlong forms (after E0 and F0), surrogates (after ED) and
        // values past U+10FFFF (after F4). Lead bytes that no branch names keep length 0.
        unsigned char lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) len = 2;
        else if (b == 0xE0) len = 3, lo = 0xA0;
        else if (b >= 0xE1 && b <= 0xEC) len = 3;
        else if (b == 0xED) len = 3, hi = 0x9F;
        else if (b >= 0xEE && b <= 0xEF) len = 3;
        else if (b == 0xF0) len = 4, lo = 0x90;
        else if (b >= 0xF1 && b <= 0xF3) len = 4;
        else if (b == 0xF4) len = 4, hi = 0x8F;
        if (len == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        // k counts the bytes accepted so far, the lead included. E2 82 41 stops at k = 2, giving
        // one U+FFFD before 'A' is read on its own; E0 80 stops at k = 1, so the 80 gets a second
        // one.
        size_t k = 1;
        for (; k < len && i + k < n; ++k) {
            unsigned char c = byte(i + k);
            unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
            if (c < l || c > h) break;
        }
        if (k == len) {
            out.append(s.substr(i, len));
        } else {
            out += kReplacement;  // the valid prefix of a broken sequence is one bad subpart
        }
        i += k;
    }
    return out;
}

namespace {
// True when one of the eight bytes in `w` is a control, a quote or a backslash.
bool word_needs_escape(std::uint64_t w) {
    // Tests eight bytes at once by subtraction: a byte that is too small borrows and sets its high
    // bit. 0x0A - 0x20 gives 0xEA and is flagged, while the `& ~w` clears bytes that had the high
    // bit already, so non-ASCII text passes. XOR turns a sought character into zero, which reduces
    // the other two tests to "below 1". A borrow can spill only out of a byte that is itself a
    // hit, so the yes or no is exact, though not the position.
    constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    const std::uint64_t quote = w ^ (ones * '"'), slash = w ^ (ones * '\\');
    const std::uint64_t below_space = (w - ones * 0x20) & ~w;
    const std::uint64_t is_quote = (quote - ones) & ~quote;
    const std::uint64_t is_slash = (slash - ones) & ~slash;
    return ((below_space | is_quote | is_slash) & highs) != 0;
}
}  // namespace

void write_json_string(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    size_t run = 0;  // start of the stretch that needs no escape
    size_t i = 0;
    while (i < s.size()) {
        // Long texts are mostly plain: step over them a word at a time.
        while (i + 8 <= s.size()) {
            std::uint64_t w;
            // memcpy reads the word at any alignment; byte order is irrelevant because only the
            // presence of a hit is asked.
            std::memcpy(&w, s.data() + i, 8);
            if (word_needs_escape(w)) break;
            i += 8;
        }
        // Handles just the flagged word, or the tail shorter than eight bytes, and then returns to
        // the fast loop.
        const size_t stop = std::min(s.size(), i + 8);
        for (; i < stop; ++i) {
            auto c = static_cast<unsigned char>(s[i]);
            if (c >= 0x20 && c != '"' && c != '\\') continue;
            // Flushes the plain stretch before the escape and starts the next one after this byte.
            out.append(s.data() + run, i - run);
            run = i + 1;
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default:
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 15];
            }
        }
    }
    out.append(s.data() + run, s.size() - run);
    out += '"';
}

}  // namespace qlr
