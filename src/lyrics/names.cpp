/*
 * Cleans and compares texts that come from outside services. loose_match passes both sides through
 * normalize_name before it counts shared words, and string_member turns a missing or mistyped JSON
 * member into empty text, so callers need to test only for emptiness.
 */
#include "lyrics/names.hpp"

#include "core/text.hpp"
#include "lyrics/unicode.hpp"

namespace qlr::song {

std::string trim_text(std::string_view s) { return std::string(trim_unicode(s)); }

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
    // An empty pattern would be found again and again without moving pos, and the loop would not
    // end.
    if (from.empty()) return std::string(s);
    std::string out;
    out.reserve(s.size());
    size_t pos = 0;
    for (;;) {
        size_t hit = s.find(from, pos);
        if (hit == std::string_view::npos) break;
        out.append(s.substr(pos, hit - pos));
        out.append(to);
        pos = hit + from.size();
    }
    out.append(s.substr(pos));
    return out;
}

std::string normalize_name(std::string_view text) {
    std::string lowered = lower_text(text);
    std::string spaced;
    spaced.reserve(lowered.size());
    for (size_t i = 0; i < lowered.size();) {
        size_t start = i;
        char32_t c = next_code_point(lowered, i);
        if (is_alphanumeric(c))
            spaced.append(lowered, start, i - start);
        else
            spaced += ' ';
    }
    return collapse_whitespace(spaced);
}

bool loose_match(std::string_view candidate, std::string_view wanted) {
    std::string c = normalize_name(candidate);
    std::string w = normalize_name(wanted);
    std::size_t words = 0, hits = 0;
    for (auto word : split_whitespace(w)) {
        if (word.size() < 2) continue;
        ++words;
        if (c.find(word) != std::string::npos) ++hits;
    }
    // With nothing to count, as for "!!!" or "U", any candidate is accepted. Otherwise two words
    // of three pass (6 >= 6), while one of two does not (3 >= 4).
    if (words == 0) return true;
    return 3 * hits >= 2 * words;
}

std::string strip_bracketed(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    unsigned depth = 0;
    for (char ch : text) {
        if (ch == '(' || ch == '[') {
            ++depth;
        } else if (ch == ')' || ch == ']') {
            // A stray closing bracket is dropped, but must not lower the unsigned depth below
            // zero, where it would wrap.
            if (depth > 0) --depth;
        } else if (depth == 0) {
            out += ch;
        }
    }
    return out;
}

std::string decode_html_entities(std::string_view text) {
    // Going first, this turns a doubly escaped "&amp;lt;" into "&lt;", which the next step makes
    // "<".
    std::string s = replace_all(text, "&amp;", "&");
    s = replace_all(s, "&lt;", "<");
    s = replace_all(s, "&gt;", ">");
    s = replace_all(s, "&quot;", "\"");
    s = replace_all(s, "&#x27;", "'");
    s = replace_all(s, "&#39;", "'");
    s = replace_all(s, "&apos;", "'");
    return s;
}

std::string string_member(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

std::string clean_lyrics_field(const nlohmann::json& object, std::string_view key) {
    return trim_text(replace_all(string_member(object, key), "\r\n", "\n"));
}

}  // namespace qlr::song
