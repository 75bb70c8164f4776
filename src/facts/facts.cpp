/*
 * Fetches short facts about a song from one of three providers and returns them with the page they
 * came from. The entry point picks a provider function, which finds the song by slug or search,
 * loads its page or JSON and cuts raw facts out of it. The results then go through one shared
 * filter for duplicates, length and number. HTML is scanned with plain string searches rather than
 * a parser, on a lower-case copy where case must not matter. An empty list after filtering is
 * reported as not found.
 */
#include "facts/facts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <unordered_set>

#include "core/text.hpp"
#include "knowledge/article_text.hpp"
#include "lyrics/fetch.hpp"
#include "lyrics/names.hpp"
#include "lyrics/unicode.hpp"

namespace qlr::song {

namespace {
// Works byte for byte and keeps the length, so an offset found in the lowered copy is valid in the
// original text.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

bool has_space(std::string_view s) { return s.find(' ') != std::string_view::npos; }

// Returns null for a missing key as well as for a value that is not an object, so nested lookups
// can be chained without exceptions. The pointer refers into j and is valid only while j lives
// unchanged.
const nlohmann::json* member(const nlohmann::json& j, std::string_view key) {
    if (!j.is_object()) return nullptr;
    auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
}

AppError song_not_found() { return AppError::not_found("song not found"); }

bool visible_ascii(std::string_view s) {
    return std::ranges::all_of(s, [](unsigned char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}
}  // namespace

nlohmann::ordered_json to_json(const SongFactsResult& r) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["source"] = r.source;
    j["sourceUrl"] = r.source_url;
    j["facts"] = r.facts;
    return j;
}

// A 404 becomes a not-found error, kept apart from other statuses, which are reported with their
// number.
Result<std::string> fetch_page(const HttpClient& client, const std::string& url) {
    auto resp = fetch_get(client, url, {{"User-Agent", std::string(kBrowserAgent)}});
    if (!resp) return std::unexpected(network_error(resp.error()));
    if (resp->status == 404) return std::unexpected(AppError::not_found("not found"));
    if (!is_success(resp->status)) return fail(fmt::format("HTTP {}", resp->status));
    return body_text(*resp);
}

Result<nlohmann::json> fetch_genius_json(const HttpClient& client, const std::string& url) {
    auto resp = fetch_get(client, url, {{"User-Agent", std::string(kBrowserAgent)}, {"Accept", "application/json"}});
    if (!resp) return std::unexpected(network_error(resp.error()));
    long status = resp->status;
    bool json_type = false;
    if (auto type = resp->header("content-type"); type && visible_ascii(*type))
        json_type = type->find("json") != std::string::npos;
    // A bot check can arrive with a success status and an HTML body, so a 2xx answer without a
    // JSON content type counts as blocked too. This has to come before the parse, which would
    // otherwise report a mere syntax problem.
    if (status == 403 || status == 429 || (is_success(status) && !json_type))
        return fail(fmt::format("blocked: Genius 가 접근을 막았습니다(봇 확인 페이지, HTTP {})", status));
    if (!is_success(status)) return fail(fmt::format("HTTP {}", status));
    return body_json(*resp);
}

// Each run of characters other than ASCII letters and digits becomes one dash, and dashes at the
// ends are cut: "AC/DC!" gives "ac-dc". Non-ASCII letters count as separators, so a name written
// wholly in another script gives an empty slug, which callers must handle.
std::string slugify(std::string_view text) {
    std::string_view t = trim_unicode(text);
    std::string out;
    for (size_t i = 0; i < t.size();) {
        char32_t c = next_code_point(t, i);
        // The range test comes first because isalnum is defined only for unsigned char values and
        // EOF.
        if (c < 0x80 && std::isalnum(static_cast<unsigned char>(c))) {
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else if (!out.ends_with('-')) {
            out += '-';
        }
    }
    size_t a = out.find_first_not_of('-');
    if (a == std::string::npos) return {};
    size_t b = out.find_last_not_of('-');
    return out.substr(a, b - a + 1);
}

std::vector<std::string> extract_links(std::string_view html) {
    std::vector<std::string> links;
    size_t pos = 0;
    // Six bytes are the least that can hold href= and its opening quote.
    while (pos + 6 <= html.size()) {
        size_t at = html.find("href=", pos);
        if (at == std::string_view::npos || at + 6 > html.size()) break;
        char q = html[at + 5];
        // An unquoted value is passed over, and the search resumes just behind the start of this
        // match.
        if (q != '"' && q != '\'') {
            pos = at + 1;
            continue;
        }
        size_t from = at + 6;
        // The value ends at the same kind of quote that opened it. When none follows, the rest of
        // the text is taken as the last link.
        size_t close = html.find(q, from);
        links.emplace_back(html.substr(from, close == std::string_view::npos ? std::string_view::npos : close - from));
        if (close == std::string_view::npos) break;
        pos = close + 1;
    }
    return links;
}

// A link that starts with "http" is kept whole; any other is put under root with a single slash
// between, so "/facts/x" and "facts/x" give the same address.
std::string join_url(std::string_view root, std::string_view link) {
    if (link.size() > 3 && link.starts_with("http")) return std::string(link);
    if (link.starts_with('/')) link.remove_prefix(1);
    return fmt::format("{}/{}", root, link);
}

// Returns the inner markup of each element in page order, spelt as in the original. Elements of
// the same tag are not nested: the first closing tag ends the match, and the scan goes on after
// it. An element without a closing tag ends the scan.
std::vector<std::string> element_texts(std::string_view html, std::string_view tag) {
    std::string lower = ascii_lower(html);
    // The '>' is left out so that a tag with attributes matches as well.
    std::string open = "<" + ascii_lower(tag);
    std::string close = "</" + ascii_lower(tag) + ">";
    std::vector<std::string> out;
    size_t pos = 0;
    for (;;) {
        size_t o = lower.find(open, pos);
        if (o == std::string::npos) break;
        size_t gt = lower.find('>', o + open.size());
        if (gt == std::string::npos) break;
        size_t c = lower.find(close, gt + 1);
        if (c == std::string::npos) break;
        out.emplace_back(html.substr(gt + 1, c - gt - 1));
        pos = c + close.size();
    }
    return out;
}

std::string remove_blocks_nocase(std::string_view text, std::string_view tag) {
    std::string lower = ascii_lower(text);
    std::string open = "<" + ascii_lower(tag);
    std::string close = "</" + ascii_lower(tag) + ">";
    std::string out;
    size_t pos = 0;
    for (;;) {
        size_t o = lower.find(open, pos);
        if (o == std::string::npos) {
            out.append(text.substr(pos));
            break;
        }
        out.append(text.substr(pos, o - pos));
        size_t c = lower.find(close, o);
        // A block that is never closed swallows the rest of the text, so no script or style source
        // leaks into a fact.
        if (c == std::string::npos) break;
        pos = c + close.size();
    }
    return out;
}

// The order of steps counts. Script and style blocks go first, because stripping tags alone would
// leave their contents as text; entities are decoded last, so that an escaped &lt; is not taken
// for the start of a tag.
std::string clean_fact_text(std::string_view fragment) {
    std::string s = remove_blocks_nocase(fragment, "script");
    s = remove_blocks_nocase(s, "style");
    std::string stripped;
    stripped.reserve(s.size());
    unsigned depth = 0;
    for (char c : s) {
        if (c == '<') ++depth;
        else if (c == '>') {
            // A '>' outside a tag is dropped and leaves depth at 0, since the unsigned counter
            // would wrap below it.
            if (depth > 0) --depth;
        } else if (depth == 0) {
            stripped += c;
        }
    }
    return collapse_whitespace(decode_article_entities(stripped, true));
}

std::vector<std::string> parse_songtell_page(std::string_view html) {
    std::vector<std::string> facts;
    for (const auto& p : element_texts(html, "p")) {
        std::string text = clean_fact_text(p);
        // The length and the blank sift out menu labels and other short paragraphs.
        if (char_count(text) >= 40 && has_space(text)) facts.push_back(std::move(text));
    }
    if (!facts.empty()) return facts;

    // No paragraph worth keeping: the page's description meta tag stands in.
    std::string lower = ascii_lower(html);
    size_t name = lower.find("name=\"description\"");
    if (name == std::string::npos) return facts;
    // The content attribute may stand before the name, so the window opens at the start of the
    // tag. It reaches at most 400 bytes past the name.
    size_t start = lower.rfind("<meta", name);
    if (start == std::string::npos) start = name;
    size_t end = std::min(lower.size(), name + 400);
    std::string_view window = std::string_view(lower).substr(start, end - start);
    size_t content = window.find("content=");
    if (content == std::string_view::npos || content + 8 >= window.size()) return facts;
    char q = window[content + 8];
    if (q != '"' && q != '\'') return facts;
    size_t from = content + 9;
    size_t close = window.find(q, from);
    if (close == std::string_view::npos) return facts;
    // Positions come from the lowered window; adding start maps them back to html, which still has
    // its capitals.
    std::string text = clean_fact_text(html.substr(start + from, close - from));
    if (char_count(text) >= 20) facts.push_back(std::move(text));
    return facts;
}

// A blank line separates facts, while a single line break inside one becomes a space: "a\nb\n\nc"
// gives "a b" and "c". Pieces that are empty after trimming are left out.
std::vector<std::string> split_description(std::string_view text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t gap = text.find("\n\n", start);
        std::string piece = trim_text(
            replace_all(text.substr(start, gap == std::string_view::npos ? std::string_view::npos : gap - start), "\n", " "));
        if (!piece.empty()) out.push_back(std::move(piece));
        if (gap == std::string_view::npos) break;
        start = gap + 2;
    }
    return out;
}

std::vector<std::string> filter_facts(std::vector<std::string> facts) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (auto& f : facts) {
        // Duplicates are compared without regard to case, and the first spelling wins.
        if (!seen.insert(lower_text(f)).second) continue;
        if (char_count(f) < 12) continue;
        out.push_back(std::move(f));
        // Order is kept, so the cap of 40 retains the earliest facts.
        if (out.size() == 40) break;
    }
    return out;
}

// Tries the address built from both slugs first. If that page fails or yields no facts, the
// artist's page is searched for a link to the title.
Result<FoundFacts> songtell_facts(const HttpClient& client, const SongServices& hosts, std::string_view artist,
                                  std::string_view title) {
    std::string a = slugify(artist), t = slugify(title);
    // Without an artist the paths would name the site's front page, whose links lead to
    // any artist's song of that title.
    if (a.empty()) return std::unexpected(song_not_found());
    std::string song_url = at(hosts.songtell, fmt::format("/{}/{}", a, t));
    if (auto page = fetch_page(client, song_url)) {
        auto facts = parse_songtell_page(*page);
        if (!facts.empty()) return FoundFacts{std::move(facts), song_url};
    }
    auto artist_page = fetch_page(client, at(hosts.songtell, "/" + a));
    if (!artist_page) return std::unexpected(song_not_found());
    // The slash makes the whole last path segment match: "/one" does not fit ".../another-one".
    // With an empty title slug `want` is "/", which no link matches once its trailing slashes are
    // gone.
    std::string want = "/" + t;
    for (const auto& link : extract_links(*artist_page)) {
        std::string_view l = link;
        while (l.ends_with('/')) l.remove_suffix(1);
        if (!l.ends_with(want)) continue;
        std::string url = join_url(hosts.songtell, link);
        auto page = fetch_page(client, url);
        // The first matching link decides; later ones are not tried when its page fails or has no
        // facts.
        if (!page) return std::unexpected(song_not_found());
        auto facts = parse_songtell_page(*page);
        if (facts.empty()) return std::unexpected(song_not_found());
        return FoundFacts{std::move(facts), url};
    }
    return std::unexpected(song_not_found());
}

namespace {
// Lets "the-beatles" and "beatles" compare equal. The dash is part of the prefix, so "the-the"
// shrinks to "the" and not to nothing.
std::string_view without_the(std::string_view s) {
    while (s.starts_with("the-")) s.remove_prefix(4);
    return s;
}
}  // namespace

// Searches by title alone and uses the artist only to choose among the links found.
Result<FoundFacts> songfacts_facts(const HttpClient& client, const SongServices& hosts, std::string_view artist,
                                   std::string_view title) {
    QLR_TRY(std::string search,
            fetch_page(client, at(hosts.songfacts, "/search/songs/" + percent_encode(trim_unicode(title)))));
    std::vector<std::string> candidates;
    for (auto& link : extract_links(search))
        if (link.find("/facts/") != std::string::npos) candidates.push_back(std::move(link));
    if (candidates.empty()) return std::unexpected(song_not_found());

    std::string s = slugify(artist);
    std::optional<std::string> chosen;
    // With no usable artist slug there is nothing to compare, so the first search result is taken.
    if (s.empty()) {
        chosen = candidates.front();
    } else {
        std::string_view want = without_the(s);
        for (const auto& link : candidates) {
            // The candidates were kept because they contain "/facts/", so find succeeds here. The
            // segment after it, up to the next slash, is compared with the artist.
            std::string_view seg = std::string_view(link).substr(link.find("/facts/") + 7);
            seg = without_the(seg.substr(0, seg.find('/')));
            // An empty string is contained in every other, so without this check it would match
            // any artist.
            if (seg.empty() || want.empty()) continue;
            // Containment counts in either direction, so "beatles" fits "beatles-wings" whichever
            // side holds the longer name. The first fit in search order wins.
            if (seg == want || seg.find(want) != std::string_view::npos || want.find(seg) != std::string_view::npos) {
                chosen = link;
                break;
            }
        }
    }
    if (!chosen) return std::unexpected(AppError::not_found("no result for this artist"));

    std::string url = join_url(hosts.songfacts, *chosen);
    QLR_TRY(std::string page, fetch_page(client, url));
    constexpr std::string_view kList = "<ul class=\"songfacts-results\"";
    size_t list = page.find(kList);
    size_t end = list == std::string::npos ? std::string::npos : page.find("</ul>", list + kList.size());
    // Covers both a page without the list and a list that is never closed, as end stays npos in
    // either case.
    if (end == std::string::npos) return std::unexpected(AppError::not_found("no facts"));
    std::vector<std::string> facts;
    for (const auto& li : element_texts(std::string_view(page).substr(list + kList.size(), end - list - kList.size()), "li")) {
        std::string text = clean_fact_text(li);
        if (char_count(text) >= 20 && has_space(text)) facts.push_back(std::move(text));
    }
    // The list may be empty here; fetch_song_facts turns that into an error after filtering.
    return FoundFacts{std::move(facts), std::move(url)};
}

// Needs two requests: the search yields the song's id and page address, and the second call
// fetches the description by that id.
Result<FoundFacts> genius_facts(const HttpClient& client, const SongServices& hosts, std::string_view artist,
                                std::string_view title) {
    std::string q = trim_text(fmt::format("{} {}", trim_unicode(title), trim_unicode(artist)));
    QLR_TRY(nlohmann::json found,
            fetch_genius_json(client, at(hosts.genius_api, "/api/search/multi?q=" + percent_encode(q))));
    // Points into `found`, which therefore has to stay alive and unchanged until id and url have
    // been read.
    const nlohmann::json* hit_result = nullptr;
    bool seen_song = false;
    const nlohmann::json* sections = nullptr;
    if (const auto* response = member(found, "response")) sections = member(*response, "sections");
    if (sections && sections->is_array()) {
        for (const auto& section : *sections) {
            const auto* hits = member(section, "hits");
            if (!hits || !hits->is_array()) continue;
            for (const auto& hit : *hits) {
                if (string_member(hit, "type") != "song") continue;
                // Set apart from hit_result, so the search stops at the first song even when that
                // hit lacks a result; the check after the loops then reports not found.
                seen_song = true;
                hit_result = member(hit, "result");
                break;
            }
            if (seen_song) break;
        }
    }
    if (!seen_song || !hit_result) return std::unexpected(song_not_found());
    const auto* id = member(*hit_result, "id");
    // Only an integer is accepted, so dump() puts a bare number into the path, without quotes or a
    // fraction.
    if (!id || !id->is_number_integer()) return std::unexpected(song_not_found());
    std::string url = string_member(*hit_result, "url");

    QLR_TRY(nlohmann::json song,
            fetch_genius_json(client, at(hosts.genius_api, fmt::format("/api/songs/{}?text_format=plain", id->dump()))));
    std::string plain;
    if (const auto* response = member(song, "response"))
        if (const auto* s = member(*response, "song"))
            if (const auto* d = member(*s, "description")) plain = string_member(*d, "plain");
    plain = trim_text(plain);
    // A description of just "?" counts as none.
    if (plain.empty() || plain == "?") return std::unexpected(AppError::not_found("no description"));
    return FoundFacts{split_description(plain), std::move(url)};
}

Result<SongFactsResult> fetch_song_facts(std::string_view artist, std::string_view title, std::string_view provider,
                                         const SongServices& hosts) {
    QLR_TRY(HttpClient client, http_client());
    // Starts as the failure for an unknown name, which stands unless one of the branches below
    // replaces it.
    Result<FoundFacts> found = fail(fmt::format("unknown facts provider: {}", provider));
    if (provider == "songtell") found = songtell_facts(client, hosts, artist, title);
    else if (provider == "songfacts") found = songfacts_facts(client, hosts, artist, title);
    else if (provider == "genius") found = genius_facts(client, hosts, artist, title);
    if (!found) return std::unexpected(std::move(found).error());
    // Providers apply their own minimum lengths, but duplicates and the cap are dealt with only
    // here, so the emptiness check has to follow.
    std::vector<std::string> facts = filter_facts(std::move(found->facts));
    if (facts.empty()) return std::unexpected(AppError::not_found("no facts found"));
    return SongFactsResult{std::string(provider), std::move(found->source_url), std::move(facts)};
}

}  // namespace qlr::song
