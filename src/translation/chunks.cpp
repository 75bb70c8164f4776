/*
 * Packs text into pieces sized by a byte limit and stitches the translated pieces back together.
 * Whole lines share a piece while they fit; an over-long line goes through cut_position
 * repeatedly. The continues flag set while splitting tells the joiner whether a blank or a line
 * break belongs before a piece, so results must stay in chunk order.
 */
#include "translation/chunks.hpp"

#include <array>

#include "core/text.hpp"

namespace qlr::translation {

namespace {
constexpr std::array<std::string_view, 6> kCutPoints = {". ", "? ", "! ", ".\" ", "\xE3\x80\x82", ") "};

bool continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Where to end the next piece of an over-long rest.
std::size_t cut_position(std::string_view rest, std::size_t limit) {
    // The caller guarantees rest is longer than limit, so rest[w] exists. With limit 4 and two
    // 3-byte characters, w steps back from 4 to 3, a character's start.
    std::size_t w = limit;
    while (w > 0 && continuation_byte(rest[w])) --w;
    if (w == 0) {  // a window narrower than one character: take that character whole
        // Taking at least one byte keeps the caller's loop moving, even at limit 0.
        w = 1;
        while (w < rest.size() && continuation_byte(rest[w])) ++w;
        return w;
    }
    std::string_view window = rest.substr(0, w);
    const std::size_t third = limit / 3;
    std::size_t best = 0;
    bool found = false;
    for (auto p : kCutPoints) {
        auto at = window.rfind(p);
        if (at == std::string_view::npos) continue;
        if (!found || at + p.size() > best) best = at + p.size();
        found = true;
    }
    // Early cuts would make tiny pieces: at limit 300, a sentence ending at byte 100 or before is
    // passed over.
    if (found && best > third) return best;
    if (auto blank = window.rfind(' '); blank != std::string_view::npos && blank > third) return blank + 1;
    return w;
}
}  // namespace

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t nl = text.find('\n'); nl != std::string_view::npos; nl = text.find('\n', start)) {
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    // Pushed even when empty: "a\n" gives "a" and "", and an empty text gives one empty line.
    lines.push_back(text.substr(start));
    return lines;
}

std::vector<TextChunk> split_into_chunks(std::string_view text, std::size_t limit) {
    std::vector<TextChunk> chunks;
    std::string buffer;
    // Tracked apart from the buffer, since a buffer holding one empty line is also empty.
    bool has_line = false;
    auto flush = [&] {
        if (!has_line) return;
        chunks.push_back({std::move(buffer), false});
        buffer.clear();
        has_line = false;
    };
    for (std::string_view line : split_lines(text)) {
        if (line.size() <= limit) {
            // The 1 is the joining newline: at limit 10, a 6-byte buffer takes a 3-byte line but
            // not a 4-byte one.
            if (has_line && buffer.size() + 1 + line.size() > limit) flush();
            if (has_line) buffer += '\n';
            buffer.append(line);
            has_line = true;
            continue;
        }
        // Earlier short lines must go out first to keep the text's order.
        flush();
        std::string_view rest = line;
        bool first = true;
        while (rest.size() > limit) {
            std::size_t cut = cut_position(rest, limit);
            chunks.push_back({std::string(trim_unicode(rest.substr(0, cut))), !first});
            first = false;
            rest.remove_prefix(cut);
        }
        chunks.push_back({std::string(trim_unicode(rest)), !first});
    }
    flush();
    return chunks;
}

std::string join_chunk_translations(const std::vector<TextChunk>& chunks, const std::vector<std::string>& results) {
    std::string out;
    const std::size_t n = std::min(chunks.size(), results.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) out += chunks[i].continues ? ' ' : '\n';
        // Trailing newlines in an answer would add to the separator, so they are dropped.
        std::string_view r = results[i];
        while (!r.empty() && r.back() == '\n') r.remove_suffix(1);
        out.append(r);
    }
    return out;
}

std::string percent_encode_component(std::string_view text) { return percent_encode(text); }

}  // namespace qlr::translation
