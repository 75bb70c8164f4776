#pragma once
// Text rules shared by the lyrics, album and facts lookups: trimming, loose name
// comparison and the small clean-ups of scraped fields.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace qlr::song {

// Without leading and trailing Unicode white space.
std::string trim_text(std::string_view s);

// Every occurrence of `from` replaced by `to`, left to right.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);

// Lower-case words of letters and digits, separated by single spaces.
std::string normalize_name(std::string_view text);

// True when at least two thirds of the words of `wanted` (two bytes or longer, every
// occurrence counted) occur as substrings of `candidate`. Not symmetric.
bool loose_match(std::string_view candidate, std::string_view wanted);

// Drops bracketed parts, "(...)" and "[...]", with one depth shared by both kinds.
std::string strip_bracketed(std::string_view text);

// The seven entities of lyrics pages, replaced in a fixed order ("&amp;" first).
std::string decode_html_entities(std::string_view text);

// A string member with "\r\n" made "\n" and trimmed; empty when missing or not a string.
std::string clean_lyrics_field(const nlohmann::json& object, std::string_view key);

// The string member, or empty.
std::string string_member(const nlohmann::json& object, std::string_view key);

}  // namespace qlr::song
