#pragma once
// Plain-text reading of encyclopedia pages: the page is searched as text, with no HTML
// parser, so malformed markup only yields more or less text, never a failure.

#include <optional>
#include <string>
#include <string_view>

namespace qlr::song {

// The og:title meta tag's content, decoded and trimmed.
std::optional<std::string> og_title(std::string_view html);

// The page's visible text: scripts, styles and quotes removed, tags made spaces,
// references decoded, white space collapsed.
std::string page_text(std::string_view html);

// Drops every "<tag ... </tag>" block; an unclosed one drops the rest.
std::string remove_blocks(std::string_view text, std::string_view tag);

// Named and numeric character references of article pages. With `curly_quotes` the four
// typographic quote names are read too.
std::string decode_article_entities(std::string_view text, bool curly_quotes = false);

// The text of the overview section, cut to whole sentences; none when missing or short.
std::optional<std::string> overview_section(std::string_view text);

}  // namespace qlr::song
