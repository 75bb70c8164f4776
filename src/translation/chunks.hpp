#pragma once
// Cutting a text into pieces a translation service accepts, and joining the answers.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qlr::translation {

struct TextChunk {
    std::string text;
    // True for the second and later pieces of one over-long line.
    bool continues = false;
    bool operator==(const TextChunk&) const = default;
};

// The lines of a text split at every "\n" (a carriage return stays with its line).
std::vector<std::string_view> split_lines(std::string_view text);

// Whole lines packed up to `limit` bytes; a longer line is cut at its last sentence end,
// else its last blank, beyond the first third of the window, else at the window's end.
std::vector<TextChunk> split_into_chunks(std::string_view text, std::size_t limit);

// The chunk results in order: a blank before a continuing piece, "\n" otherwise.
std::string join_chunk_translations(const std::vector<TextChunk>& chunks, const std::vector<std::string>& results);

// Every byte but A-Z a-z 0-9 - . _ ~ as "%XX" (upper-case hex).
std::string percent_encode_component(std::string_view text);

}  // namespace qlr::translation
