/*
 * Declares the fact lookup in layers: fetchers that take an HttpClient and hand back a page or
 * JSON, helpers that work on text alone, one lookup per service returning FoundFacts, and
 * fetch_song_facts, which takes a provider name and returns a SongFactsResult. Functions given a
 * client or the hosts return Result and can report an error; the text helpers return plain values
 * and have no error channel of their own.
 */
#pragma once
// Short facts about a song from Songtell, Songfacts or Genius. The first two publish no
// API, so their pages are read as text.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/http.hpp"
#include "lyrics/services.hpp"

namespace qlr::song {

// Carries the same facts and address as FoundFacts plus the source they came from, which a single
// service's lookup does not report.
struct SongFactsResult {
    std::string source;
    std::string source_url;
    std::vector<std::string> facts;
};

// {source, sourceUrl, facts} in that order.
nlohmann::ordered_json to_json(const SongFactsResult& r);

struct FoundFacts {
    std::vector<std::string> facts;
    std::string source_url;
};

Result<std::string> fetch_page(const HttpClient& client, const std::string& url);
Result<nlohmann::json> fetch_genius_json(const HttpClient& client, const std::string& url);

std::string slugify(std::string_view text);
// The html comes in as a view, but the links are returned as owned strings, so they stay valid
// after the page is freed.
std::vector<std::string> extract_links(std::string_view html);
std::string join_url(std::string_view root, std::string_view link);
std::vector<std::string> element_texts(std::string_view html, std::string_view tag);
std::string remove_blocks_nocase(std::string_view text, std::string_view tag);
std::string clean_fact_text(std::string_view fragment);
std::vector<std::string> parse_songtell_page(std::string_view html);
std::vector<std::string> split_description(std::string_view text);
std::vector<std::string> filter_facts(std::vector<std::string> facts);

Result<FoundFacts> songtell_facts(const HttpClient& client, const SongServices& hosts, std::string_view artist,
                                  std::string_view title);
Result<FoundFacts> songfacts_facts(const HttpClient& client, const SongServices& hosts, std::string_view artist,
                                   std::string_view title);
Result<FoundFacts> genius_facts(const HttpClient& client, const SongServices& hosts, std::string_view artist,
                                std::string_view title);

// The command's body.
Result<SongFactsResult> fetch_song_facts(std::string_view artist, std::string_view title, std::string_view provider,
                                         const SongServices& hosts);

}  // namespace qlr::song
