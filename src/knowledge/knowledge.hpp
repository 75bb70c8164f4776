#pragma once
// Encyclopedia articles about an artist, album or song: the lead paragraphs from the
// English or Korean Wikipedia (MediaWiki search) or from Namu Wiki.

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "lyrics/services.hpp"

namespace qlr::song {

enum class ArticleKind { Artist, Song, Album, Any };

// Only the exact texts "song", "album" and "any" pick those kinds; anything else is Artist.
ArticleKind article_kind(const std::optional<std::string>& kind);

struct Article {
    std::string title;
    std::string url;
    std::vector<std::string> paras;
};

struct KnowledgeResult {
    std::string source;
    std::string source_url;
    std::string title;
    std::vector<std::string> paras;
};

// {source, sourceUrl, title, paras} in that order.
nlohmann::ordered_json to_json(const KnowledgeResult& r);

// One page of a search answer, as the ranking reads it.
struct WikiPage {
    std::string title;
    std::string extract;
    std::string fullurl;
    std::int64_t index = 999;
};

// The pages of a query answer: in key order, then stably by search rank.
std::vector<WikiPage> wiki_pages(const nlohmann::json& body);
long long artist_score(const WikiPage& p);  // before the rank is taken off
int work_score(const WikiPage& p, ArticleKind kind);
std::string match_words(std::string_view text);
bool contains_words(std::string_view a, std::string_view b);
bool title_matches(std::string_view must, std::string_view page_title);
// The chosen page's position, or none.
std::optional<size_t> choose_page(const std::vector<WikiPage>& pages, ArticleKind kind, std::string_view must);
// Lines of the extract, trimmed, two characters or longer, at most eight.
std::vector<std::string> extract_paragraphs(std::string_view extract);

// How long to wait before asking again after a 429.
std::chrono::milliseconds retry_after_wait(const std::optional<std::string>& header);

// lang is "en" or "ko".
Result<Article> wikipedia_search(std::string_view lang, std::string_view query, ArticleKind kind,
                                 std::string_view must, const SongServices& hosts, const SleepFn& sleep);
Result<Article> namu_article(std::string_view query, const SongServices& hosts);

// The command's body: query trimmed, provider dispatched, the answer or its failure.
Result<KnowledgeResult> fetch_knowledge(std::string_view query, std::string_view provider,
                                        const std::optional<std::string>& kind, const std::optional<std::string>& must,
                                        const SongServices& hosts, const SleepFn& sleep = real_sleep);

}  // namespace qlr::song
