/*
 * Turns a query into a few paragraphs about an artist, song or album. fetch_knowledge is the way
 * in: it trims the query, settles the kind and picks the provider. For Wikipedia one search
 * request brings back candidate pages, wiki_pages reads them in search order, choose_page scores
 * them against the kind and the wanted title, and extract_paragraphs splits the winner's text. For
 * Namu Wiki there is no search: the query itself names the page, and only its overview section is
 * kept. No state is kept between calls, and failures travel back as Result errors.
 */
#include "knowledge/knowledge.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>

#include "core/http.hpp"
#include "core/text.hpp"
#include "knowledge/article_text.hpp"
#include "lyrics/fetch.hpp"
#include "lyrics/names.hpp"
#include "lyrics/unicode.hpp"

namespace qlr::song {

namespace {
using namespace std::chrono_literals;
// Ranks are points times 100 less a search index that the service may send as any 64-bit
// number: a width that cannot overflow keeps the order right for every index.
__extension__ typedef __int128 Rank;

constexpr std::string_view kWikipediaAgent = "QLR-Quillora/0.6.12 (desktop app; song facts panel)";

// A plain substring test, so "song" is also found in "songs". It compares bytes as they are;
// work_score lowers its text first, which is why its word lists are in lower case.
template <size_t N>
bool any_in(std::string_view text, const std::array<std::string_view, N>& words) {
    return std::ranges::any_of(words, [&](std::string_view w) { return text.find(w) != std::string_view::npos; });
}
}  // namespace

ArticleKind article_kind(const std::optional<std::string>& kind) {
    if (!kind) return ArticleKind::Artist;
    if (*kind == "song") return ArticleKind::Song;
    if (*kind == "album") return ArticleKind::Album;
    if (*kind == "any") return ArticleKind::Any;
    return ArticleKind::Artist;
}

// The ordered type writes keys in the order they are assigned, so moving these lines changes the
// output.
nlohmann::ordered_json to_json(const KnowledgeResult& r) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["source"] = r.source;
    j["sourceUrl"] = r.source_url;
    j["title"] = r.title;
    j["paras"] = r.paras;
    return j;
}

// A body without an object at query.pages gives an empty list, which choose_page turns into no
// choice.
std::vector<WikiPage> wiki_pages(const nlohmann::json& body) {
    std::vector<WikiPage> pages;
    if (!body.is_object()) return pages;
    auto query = body.find("query");
    if (query == body.end() || !query->is_object()) return pages;
    auto found = query->find("pages");
    if (found == query->end() || !found->is_object()) return pages;
    // Text order puts key "10" before "9". It decides between pages only when their indexes are
    // equal, because the sort below is stable.
    for (const auto& [key, page] : found->items()) {  // a sorted map: keys in text order
        WikiPage p;
        p.title = string_member(page, "title");
        p.extract = string_member(page, "extract");
        p.fullurl = string_member(page, "fullurl");
        if (page.is_object()) {
            if (auto it = page.find("index"); it != page.end()) {
                if (it->is_number_unsigned()) {
                    auto u = it->get<std::uint64_t>();
                    // An index too large for int64 is ignored and the page keeps the default 999,
                    // as does a page with no index. Such pages sort behind the ordinary low ranks.
                    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                        p.index = static_cast<std::int64_t>(u);
                } else if (it->is_number_integer()) {
                    p.index = it->get<std::int64_t>();
                }
            }
        }
        // An entry that is not an object is still listed, with the default index.
        pages.push_back(std::move(p));
    }
    // choose_page relies on this order for ArticleKind::Any, where it takes the first page.
    std::ranges::stable_sort(pages, {}, &WikiPage::index);
    return pages;
}

// Rates how much a page looks like one about a performer, from the first 120 characters of its
// extract and from its title. Each list entry found counts once, but entries overlap: "boy band"
// also contains "band" and so earns 6. Case matters here, unlike in work_score, so "EP" is found
// only in capitals. The score may be negative, and choose_page sets no minimum for it.
long long artist_score(const WikiPage& p) {
    static constexpr std::array<std::string_view, 18> kArtistWords = {
        "밴드", "그룹", "가수", "듀오", "혼성", "보이 그룹", "걸 그룹", "래퍼", "싱어송라이터", "음악가",
        "band", "musician", "singer", "rapper", "duo", "girl group", "boy band", "recording artist"};
    static constexpr std::array<std::string_view, 14> kWorkWords = {
        "음반", "앨범", "정규", "스튜디오 앨범", "싱글", "노래", "곡",
        "album", "studio album", "single", "song", "EP", "extended play", "soundtrack"};
    static constexpr std::array<std::string_view, 12> kTitleMarkers = {
        "(음반)", "(앨범)", "(노래)", "(곡)", "(싱글)", "(EP)",
        "(album)", "(song)", "(single)", "(soundtrack)", "(동음이의)", "(disambiguation)"};
    std::string_view head = first_chars(p.extract, 120);
    long long score = 0;
    for (auto w : kArtistWords)
        if (head.find(w) != std::string_view::npos) score += 3;
    for (auto w : kWorkWords)
        if (head.find(w) != std::string_view::npos) score -= 3;
    for (auto w : kTitleMarkers)
        if (p.title.find(w) != std::string::npos) score -= 5;
    return score;
}

// Rates a page as a song or an album, from -5 to 8. For a song titled "Halo (song)" whose text
// opens "is a song by the singer X from the album Y", the marker gives 5, "song" gives 3 and
// "album" takes 1, making 7. Any kind but Song is scored with the album lists; choose_page calls
// this for Song and Album only.
int work_score(const WikiPage& p, ArticleKind kind) {
    static constexpr std::array<std::string_view, 5> kSongMarkers = {"(song)", "(노래)", "(곡)", "(single)", "(싱글)"};
    static constexpr std::array<std::string_view, 11> kSongWords = {
        "song", "노래", "곡", "single", "싱글", "hymn", "spiritual", "ballad", "blues", "standard", "찬송"};
    static constexpr std::array<std::string_view, 3> kSongOther = {"album", "음반", "앨범"};
    static constexpr std::array<std::string_view, 3> kAlbumMarkers = {"(album)", "(음반)", "(앨범)"};
    static constexpr std::array<std::string_view, 5> kAlbumWords = {"album", "음반", "앨범", "lp", "record"};
    static constexpr std::array<std::string_view, 4> kAlbumOther = {"song", "노래", "single", "싱글"};
    static constexpr std::array<std::string_view, 6> kPerson = {"band", "musician", "singer", "밴드", "가수", "음악가"};

    std::string title = lower_text(p.title);
    std::string head = lower_text(first_chars(p.extract, 160));
    bool song = kind == ArticleKind::Song;
    bool marker = song ? any_in(title, kSongMarkers) : any_in(title, kAlbumMarkers);
    bool kind_word = song ? any_in(head, kSongWords) : any_in(head, kAlbumWords);
    bool other_word = song ? any_in(head, kSongOther) : any_in(head, kAlbumOther);
    int score = marker ? 5 : 0;
    if (kind_word) score += 3;
    if (other_word) score -= 1;
    // Song and album leads often name the performer too, so person words count against a page only
    // when no word of the wanted kind was found.
    if (!kind_word && any_in(head, kPerson)) score -= 4;
    return score;
}

// Reduces a title to lower-case words with single spaces, so that punctuation and case do not
// matter in comparisons. "Rock & Roll!" becomes "rock roll", and "Don't" becomes "don t".
std::string match_words(std::string_view text) {
    std::string spaced;
    for (size_t i = 0; i < text.size();) {
        char32_t c = next_code_point(text, i);
        if (is_alphanumeric(c)) {
            spaced += lower_char(c);
        } else if (!spaced.ends_with(' ')) {
            spaced += ' ';
        }
    }
    std::string out;
    for (auto word : split_whitespace(spaced)) {
        // Dropping the final g makes "Nothing" and "Nothin'" both "nothin".
        if (word.size() > 2 && word.ends_with("ing")) word.remove_suffix(1);
        if (!out.empty()) out += ' ';
        out += word;
    }
    return out;
}

// The added spaces make the match fall on whole words: "art" is found in "modern art" but not in
// "heart". Both texts should already be in match_words form.
bool contains_words(std::string_view a, std::string_view b) {
    return fmt::format(" {} ", a).find(fmt::format(" {} ", b)) != std::string::npos;
}

// Compares the wanted title with a page title whose " (song)"-like ending is cut off. Equal words
// match at any length. One title inside the other counts only if the inner one has at least 6
// bytes, so "hello" does not match "hello goodbye", while "yellow" matches "yellow submarine".
bool title_matches(std::string_view must, std::string_view page_title) {
    if (trim_unicode(must).empty()) return true;
    std::string t = match_words(page_title.substr(0, page_title.find(" (")));
    std::string m = match_words(must);
    // A wanted title made only of punctuation, such as "!!!", has no words left and matches no
    // page, whereas a blank one above matches every page.
    if (m.empty()) return false;
    return t == m || (m.size() > 5 && contains_words(t, m)) || (t.size() >= 6 && contains_words(m, t));
}

// The wanted title is used for Song and Album only. An Artist search with at least one page always
// finds a choice, however low the score.
std::optional<size_t> choose_page(const std::vector<WikiPage>& pages, ArticleKind kind, std::string_view must) {
    if (pages.empty()) return std::nullopt;
    if (kind == ArticleKind::Any) return 0;
    std::optional<size_t> best;
    Rank best_rank = 0;
    for (size_t i = 0; i < pages.size(); ++i) {
        Rank rank;
        if (kind == ArticleKind::Artist) {
            // One point outweighs 99 places in the search order: a score of 3 at index 5 ranks
            // 295, ahead of a score of 0 at index 1, which ranks -1.
            rank = static_cast<Rank>(artist_score(pages[i])) * 100 - pages[i].index;
        } else {
            if (!title_matches(must, pages[i].title)) continue;
            int work = work_score(pages[i], kind);
            // Without this a page with a fitting title but no sign of the kind could win just by
            // being the only candidate.
            if (work < 1) continue;
            rank = static_cast<Rank>(work) * 100 - pages[i].index;
        }
        if (!best || rank >= best_rank) {  // on equal ranks the later page wins
            best = i;
            best_rank = rank;
        }
    }
    return best;
}

std::vector<std::string> extract_paragraphs(std::string_view extract) {
    std::vector<std::string> out;
    size_t start = 0;
    // The limit counts kept paragraphs, so blank lines do not use it up.
    while (out.size() < 8 && start <= extract.size()) {
        size_t nl = extract.find('\n', start);
        std::string_view piece = extract.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        std::string t = trim_text(piece);
        // Counted in characters, not bytes, so a lone Korean syllable is dropped like a lone
        // letter.
        if (char_count(t) >= 2) out.push_back(std::move(t));
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

// Reads the header as whole seconds and keeps the wait between 1 and 4 seconds: "0" gives 1, "3"
// gives 3, "120" gives 4. A missing header or anything that is not a number, such as an HTTP date,
// gives 2.
std::chrono::milliseconds retry_after_wait(const std::optional<std::string>& header) {
    if (!header) return 2000ms;
    for (unsigned char c : *header)
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return 2000ms;
    std::string_view v = trim_unicode(*header);
    if (v.starts_with('+')) v.remove_prefix(1);
    if (v.empty()) return 2000ms;
    std::uint64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return 2000ms;
        // The bound leaves room for the largest next digit, so the multiplication and addition
        // below cannot wrap.
        if (n > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) return 2000ms;  // not a number we can read
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (n == 0) return 1000ms;
    return std::chrono::milliseconds(std::min<std::uint64_t>(n, 4) * 1000);
}

Result<Article> wikipedia_search(std::string_view lang, std::string_view query, ArticleKind kind,
                                 std::string_view must, const SongServices& hosts, const SleepFn& sleep) {
    HttpClientOptions opts;
    opts.user_agent = std::string(kWikipediaAgent);
    opts.timeout = 20000ms;
    QLR_TRY(HttpClient client, http_client(opts));
    const std::string& base = lang == "ko" ? hosts.wikipedia_ko : hosts.wikipedia_en;
    std::string url = at(base, "/w/api.php?action=query&format=json&prop=extracts%7Cinfo&inprop=url&exintro=1"
                               "&explaintext=1&redirects=1&generator=search&gsrsearch=" +
                                   percent_encode(query) + "&gsrlimit=6");
    Transfer<HttpResponse> resp = fetch_get(client, url);
    // At most three requests in all, with up to 8 seconds of waiting. A transport failure during a
    // retry ends the loop, and a 429 that remains is reported below as not found.
    for (int retries = 0; resp && resp->status == 429 && retries < 2; ++retries) {
        sleep(retry_after_wait(resp->header("retry-after")));
        resp = fetch_get(client, url);
    }
    if (!resp) return std::unexpected(network_error(resp.error()));
    if (!is_success(resp->status)) return std::unexpected(AppError::not_found(fmt::format("wikipedia http {}", resp->status)));
    QLR_TRY(nlohmann::json body, body_json(*resp));
    std::vector<WikiPage> pages = wiki_pages(body);
    auto chosen = choose_page(pages, kind, must);
    if (!chosen) return std::unexpected(AppError::not_found("no match"));
    const WikiPage& p = pages[*chosen];
    // The paragraphs may be empty when the page has no usable extract; fetch_knowledge turns that
    // into a failure.
    return Article{p.title, p.fullurl, extract_paragraphs(p.extract)};
}

Result<Article> namu_article(std::string_view query, const SongServices& hosts) {
    QLR_TRY(HttpClient client, http_client());
    std::string q = trim_text(query);
    Headers headers{
        {"User-Agent",
         "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 "
         "Safari/537.36"},
        {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8"},
        {"Accept-Language", "ko-KR,ko;q=0.9,en;q=0.8"},
        {"sec-ch-ua", "\"Chromium\";v=\"120\", \"Not:A-Brand\";v=\"24\""},
        {"sec-ch-ua-mobile", "?0"},
        {"sec-ch-ua-platform", "\"macOS\""},
        {"sec-fetch-dest", "document"},
        {"sec-fetch-mode", "navigate"},
        {"sec-fetch-site", "none"},
        {"sec-fetch-user", "?1"},
        {"upgrade-insecure-requests", "1"},
    };
    auto resp = fetch_get(client, at(hosts.namu, "/w/" + percent_encode(q)), headers);
    if (!resp) return std::unexpected(network_error(resp.error()));
    if (!is_success(resp->status)) return std::unexpected(AppError::not_found("namu http error"));
    std::string html = body_text(*resp);
    Article a;
    a.url = resp->url;
    // A page without an og:title takes the query as its title.
    a.title = og_title(html).value_or(q);
    auto overview = overview_section(page_text(html));
    if (!overview) return std::unexpected(AppError::not_found("no overview section"));
    // On success there is exactly one paragraph, the whole overview section.
    a.paras.push_back(std::move(*overview));
    return a;
}

Result<KnowledgeResult> fetch_knowledge(std::string_view query_in, std::string_view provider,
                                        const std::optional<std::string>& kind_in,
                                        const std::optional<std::string>& must_in, const SongServices& hosts,
                                        const SleepFn& sleep) {
    ArticleKind kind = article_kind(kind_in);
    // A missing title becomes an empty one, which title_matches accepts for every page.
    std::string must = must_in.value_or("");
    std::string query = trim_text(query_in);
    if (query.empty()) return std::unexpected(AppError::not_found("empty query"));
    Article a;
    if (provider == "namu") {
        // Refused before any request is made. Any is let through along with Artist.
        if (kind == ArticleKind::Song || kind == ArticleKind::Album)
            return std::unexpected(AppError::not_found("namu: artist pages only"));
        QLR_TRY(Article found, namu_article(query, hosts));
        a = std::move(found);
    } else if (provider == "wikipedia-en" || provider == "wikipedia-ko") {
        QLR_TRY(Article found, wikipedia_search(provider == "wikipedia-ko" ? "ko" : "en", query, kind, must, hosts, sleep));
        if (found.paras.empty()) return std::unexpected(AppError::not_found("no article found"));
        a = std::move(found);
    } else {
        return fail(fmt::format("unknown knowledge provider: {}", provider));
    }
    return KnowledgeResult{std::string(provider), std::move(a.url), std::move(a.title), std::move(a.paras)};
}

}  // namespace qlr::song
