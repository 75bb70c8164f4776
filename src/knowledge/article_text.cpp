/*
 * Pulls a title and a readable introduction out of an article's HTML by plain string search,
 * without building a document tree. og_title reads the raw markup, while overview_section looks
 * for a heading in text whose tags are gone and whose spaces are collapsed, the form page_text
 * produces. Both HTML readers decode character references only after the markup has been cut, so a
 * decoded "<" is never taken for a tag.
 */
#include "knowledge/article_text.hpp"

#include <cstdint>

#include "core/text.hpp"
#include "lyrics/names.hpp"
#include "lyrics/unicode.hpp"

namespace qlr::song {

// Finds the property value first, then the tag around it, so content= may stand before or after
// the property. For <meta content='A &amp; B' property="og:title"> the answer is A & B.
std::optional<std::string> og_title(std::string_view html) {
    size_t at = html.find("\"og:title\"");
    if (at == std::string_view::npos) return std::nullopt;
    size_t lt = html.rfind('<', at);
    size_t gt = html.find('>', at);
    if (lt == std::string_view::npos || gt == std::string_view::npos) return std::nullopt;
    std::string_view tag = html.substr(lt, gt - lt);
    size_t content = tag.find("content=");
    if (content == std::string_view::npos || content + 8 >= tag.size()) return std::nullopt;
    // Whichever quote opens the value must close it, so an apostrophe inside double quotes does
    // not end the title. The size test above guarantees this character exists.
    char delim = tag[content + 8];
    size_t from = content + 9;
    size_t close = tag.find(delim, from);
    if (close == std::string_view::npos) return std::nullopt;
    return trim_text(decode_article_entities(tag.substr(from, close - from)));
}

// The opening is matched without its ">", so tags with attributes are found: removing style from
// "a<style x>b</style>c" gives "ac". The match is case-sensitive.
std::string remove_blocks(std::string_view text, std::string_view tag) {
    std::string open = "<" + std::string(tag);
    std::string close = "</" + std::string(tag) + ">";
    std::string out;
    size_t pos = 0;
    for (;;) {
        size_t o = text.find(open, pos);
        if (o == std::string_view::npos) {
            out.append(text.substr(pos));
            break;
        }
        out.append(text.substr(pos, o - pos));
        size_t c = text.find(close, o);
        // A block that is never closed takes the rest of the text with it, so half a script does
        // not leak into the result.
        if (c == std::string_view::npos) break;
        pos = c + close.size();
    }
    return out;
}

namespace {
std::optional<char32_t> numeric_reference(std::string_view digits, int base) {
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : digits) {
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        if (d < 0) return std::nullopt;
        v = v * base + d;
        // Checked after every digit, so a long run of digits stops here before the 64-bit value
        // could wrap.
        if (v > 0xFFFFFFFFull) return std::nullopt;
    }
    // Surrogates and values above U+10FFFF are no characters and have no valid UTF-8 form; nullopt
    // leaves the reference as written.
    if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
    return static_cast<char32_t>(v);
}

// Names are case-sensitive. nbsp becomes an ordinary space, so later whitespace handling sees it
// as one. Without curly_quotes the four quote names are unknown and stay undecoded.
std::optional<char32_t> named_reference(std::string_view name, bool curly_quotes) {
    struct Entry {
        std::string_view name;
        char32_t c;
    };
    static constexpr Entry kNames[] = {{"lt", '<'},        {"gt", '>'},         {"amp", '&'},
                                       {"quot", '"'},      {"apos", '\''},      {"nbsp", ' '},
                                       {"mdash", 0x2014},  {"ndash", 0x2013},   {"hellip", 0x2026}};
    static constexpr Entry kQuotes[] = {
        {"rsquo", 0x2019}, {"lsquo", 0x2018}, {"ldquo", 0x201C}, {"rdquo", 0x201D}};
    for (const auto& e : kNames)
        if (e.name == name) return e.c;
    if (curly_quotes)
        for (const auto& e : kQuotes)
            if (e.name == name) return e.c;
    if (name.starts_with("#x") || name.starts_with("#X")) return numeric_reference(name.substr(2), 16);
    if (name.starts_with('#')) return numeric_reference(name.substr(1), 10);
    return std::nullopt;
}

bool is_char_boundary(std::string_view s, size_t i) {
    return i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}
}  // namespace

std::string decode_article_entities(std::string_view text, bool curly_quotes) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (text[i] != '&') {
            out += text[i++];
            continue;
        }
        // Looks at no more than 12 bytes after the "&", the semicolon included, so a name may have
        // up to 11 and a lone "&" never starts a long search.
        size_t end = std::min(text.size(), i + 1 + 12);
        if (is_char_boundary(text, end)) {
            std::string_view window = text.substr(i + 1, end - (i + 1));
            size_t semi = window.find(';');
            if (semi != std::string_view::npos && semi > 0) {
                if (auto c = named_reference(window.substr(0, semi), curly_quotes)) {
                    append_utf8(out, *c);
                    // Continues behind the semicolon without rescanning the output, so "&amp;lt;"
                    // becomes "&lt;" and not "<".
                    i += 1 + semi + 1;
                    continue;
                }
            }
        }
        out += '&';
        ++i;
    }
    return out;
}

// Script, style and quote blocks go first with their contents, since stripping tags alone would
// leave their inner text behind.
std::string page_text(std::string_view html) {
    std::string s = remove_blocks(html, "script");
    s = remove_blocks(s, "style");
    s = remove_blocks(s, "blockquote");
    std::string stripped;
    stripped.reserve(s.size());
    unsigned depth = 0;
    for (char c : s) {
        if (c == '<') {
            // One space per outermost tag keeps neighbours apart: "<td>A</td><td>B</td>" ends as
            // "A B", not "AB".
            if (depth == 0) stripped += ' ';
            ++depth;
        } else if (c == '>') {
            // The test keeps the unsigned depth from wrapping at a stray ">", which would swallow
            // all the text after it.
            if (depth > 0) --depth;
        } else if (depth == 0) {
            stripped += c;
        }
    }
    return collapse_whitespace(decode_article_entities(stripped));
}

std::optional<std::string> overview_section(std::string_view text) {
    constexpr std::string_view kHeading = "개요 [편집]";
    constexpr std::string_view kEdit = "[편집]";
    size_t head = text.find(kHeading);
    if (head == std::string_view::npos) return std::nullopt;
    std::string_view rest = text.substr(head + kHeading.size());
    // The next edit mark belongs to the following section, so its heading is still at the end of
    // rest; the sentence cut below removes it. With no further mark, find gives npos and
    // everything is kept.
    rest = rest.substr(0, rest.find(kEdit));
    std::string s = trim_text(rest);

    // Keep whole sentences: up to the last ". " that does not follow a digit (a numbered
    // heading such as "2. " starts the next section).
    size_t cut = std::string::npos;
    // In "가수이다. 2. 생애" the stop after "다" sets the cut and the one after "2" is passed over, which
    // leaves "가수이다.".
    for (size_t p = s.find(". "); p != std::string::npos; p = s.find(". ", p + 1))
        if (p == 0 || !(s[p - 1] >= '0' && s[p - 1] <= '9')) cut = p + 1;
    if (cut != std::string::npos) s = trim_text(std::string_view(s).substr(0, cut));

    // A lead-in such as "가수 - " before the first sentence is dropped.
    if (size_t dash = s.find(" - "); dash != std::string::npos &&
                                     std::string_view(s).substr(0, dash).find("다.") == std::string_view::npos) {
        std::string_view after = std::string_view(s).substr(dash + 3);
        // Resumes at the first Hangul syllable after the dash, passing over Latin text or symbols;
        // when there is none, s stays unchanged.
        for (size_t i = 0; i < after.size();) {
            size_t at = i;
            char32_t c = next_code_point(after, i);
            if (c >= 0xAC00 && c <= 0xD7A3) {
                s = std::string(after.substr(at));
                break;
            }
        }
    }
    s = trim_text(s);
    // Fewer than 20 characters, counted as code points and not bytes, is treated as no overview.
    if (char_count(s) < 20) return std::nullopt;
    // Closes the gaps left where page_text put a space for a tag: "<b>가수</b>." arrives as "가수 ."
    // and leaves as "가수.".
    s = replace_all(s, " .", ".");
    s = replace_all(s, " ,", ",");
    s = replace_all(s, " )", ")");
    s = replace_all(s, "( ", "(");
    return s;
}

}  // namespace qlr::song
