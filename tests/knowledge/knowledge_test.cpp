/*
 * Checks how a question becomes a titled set of paragraphs, from picking a search result to the
 * final JSON. Table tests pin the text matching, scoring, ordering and waiting rules without a
 * network. The later tests call fetch_knowledge against a local scripted server and look at both
 * the answer and the requests it received. Waits between retries are recorded instead of slept, so
 * the rate limit tests finish at once.
 */
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "fakes/scripted_server.hpp"
#include "fakes/song_fixtures.hpp"
#include "knowledge/knowledge.hpp"

using namespace qlr;
using namespace qlr::song;
using namespace std::chrono_literals;
using qlr::testing::Reply;
using qlr::testing::ScriptedServer;
namespace fx = qlr::testing::fixtures;
using nlohmann::json;

namespace {

// The default index 999 equals the one wiki_pages gives a result without a usable index, so pages
// built this way tie on index and differ only in text.
WikiPage page(std::string title, std::string extract, std::int64_t index = 999) {
    return WikiPage{std::move(title), std::move(extract), "https://x/" + std::to_string(index), index};
}

// Member order matters: base is initialised from server.start(), so server has to be declared
// before it. hosts comes before base and is therefore filled in the constructor body, once the
// address is known.
struct Fake {
    ScriptedServer server;
    SongServices hosts;
    std::string base;
    // Each delay asked for, in order. Its length is the number of retries that waited.
    std::vector<std::chrono::milliseconds> waits;
    Fake() : base(server.start()) { hosts = SongServices::all_at(base); }
    Result<KnowledgeResult> ask(std::string query, std::string provider, std::optional<std::string> kind = {},
                                std::optional<std::string> must = {}) {
        // The callback returns immediately after noting the delay, so a test with a four-second
        // Retry-After doesn't take four seconds.
        return fetch_knowledge(query, provider, kind, must, hosts,
                               [this](std::chrono::milliseconds d) { waits.push_back(d); });
    }
};

// Takes a string and not a char because one Hangul syllable is three bytes in UTF-8.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Folds success and failure into one string, so that a table row needs a single expected text and
// a failed check prints the reason.
std::string text_of(const Result<KnowledgeResult>& r) { return r ? "OK " + r->title : error_text(r.error()); }

}  // namespace

// Anything unrecognised, including a different case or an empty text, falls back to Artist and
// isn't an error.
TEST(ArticleKind, OnlyExactTexts) {
    EXPECT_EQ(article_kind(std::nullopt), ArticleKind::Artist);
    EXPECT_EQ(article_kind("song"), ArticleKind::Song);
    EXPECT_EQ(article_kind("album"), ArticleKind::Album);
    EXPECT_EQ(article_kind("any"), ArticleKind::Any);
    EXPECT_EQ(article_kind("Song"), ArticleKind::Artist);
    EXPECT_EQ(article_kind(""), ArticleKind::Artist);
}

// Clipping a final "ing" to "in" lets "Loving" meet "Lovin'". It is applied to the spelling alone,
// so "sing" turns into "sin" as well; both sides of a comparison must go through match_words to
// stay comparable.
TEST(MatchWords, LettersLowerCasedAndIngClipped) {
    EXPECT_EQ(match_words("Loving You!"), "lovin you");
    EXPECT_EQ(match_words("Blue Morning (song)"), "blue mornin song");
    EXPECT_EQ(match_words("ing sing go"), "in sin go");
    EXPECT_EQ(match_words("사랑해 (Love)"), "사랑해 love");
    EXPECT_EQ(match_words("!!!"), "");
    EXPECT_TRUE(contains_words("love story", "love"));
    EXPECT_FALSE(contains_words("lovestory", "love"));
}

// A blank requirement accepts every title, but "!!!" isn't blank: it has no words left after
// cleaning and matches nothing. Containment works in both directions on whole words, provided the
// contained text is long enough: "Love Story" is found inside a longer title, "Love" is not.
TEST(TitleMatches, Table) {
    struct Case {
        const char* must;
        const char* title;
        bool match;
    } cases[] = {
        {"Blue Morning", "Blue Morning (song)", true},  // cut at " (" first
        {"", "Anything", true},
        {"  ", "Anything", true},
        {"!!!", "Anything", false},
        {"Yesterday", "Yesterday (Beatles song)", true},
        {"Loving You", "Lovin' You", true},
        {"Love", "Love Story", false},               // too short to be found inside
        {"Love Story Remastered", "Love Story", true},  // the title found inside must
        {"Love Story", "Taylor Swift Love Story Song", true},
        {"Hello", "Hello(Adele)", false},  // no space before the bracket
        {"Hello", "Hello", true},
    };
    for (const auto& c : cases) EXPECT_EQ(title_matches(c.must, c.title), c.match) << c.must << " / " << c.title;
}

// Scores add up per term: "singer" gives 3, and "song" inside "songwriter" takes 3 away, leaving
// 0. The window covers 120 characters, so 118 syllables plus the two of "가수" just fit and score 3,
// while 119 push the second one out and score 0.
TEST(Scores, ArtistScoreTable) {
    struct Case {
        const char* title;
        std::string extract;
        long long score;
    } cases[] = {
        {"IU", "IU is a South Korean singer and actress.", 3},
        {"IU", "IU is a South Korean singer-songwriter.", 0},  // "song" inside the word counts against
        {"Boys", "Boys is a boy band from Seoul.", 6},  // "band" and "boy band" both count
        {"Lilac (album)", "Lilac is the fifth studio album by IU.", -5 - 3 - 3},
        {"Singer", "Singer", 0},  // no case folding
        {"EP", "a new EP", -3},
        {"X (동음이의)", "", -5},
        {"Late", std::string(120, 'a') + " singer", 0},  // beyond the first 120 characters
        {"한글", repeat("가", 118) + "가수", 3},  // characters are counted, not bytes
        {"한글", repeat("가", 119) + "가수", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(artist_score(page(c.title, c.extract)), c.score) << c.title;
}

// Used when a song or an album is wanted, so plain artist articles go negative. A title marker is
// enough by itself: "(노래)" with an empty extract gives 5. The words "of ballads" alone lift the
// singer row from -4 to 3.
TEST(Scores, WorkScoreTable) {
    struct Case {
        const char* title;
        const char* extract;
        ArticleKind kind;
        int score;
    } cases[] = {
        {"Lilac (Song)", "Lilac is a song by IU.", ArticleKind::Song, 8},
        {"Lilac", "Lilac is the title track of the album.", ArticleKind::Song, -1},
        {"IU", "IU is a singer.", ArticleKind::Song, -4},
        {"IU", "IU is a singer of ballads.", ArticleKind::Song, 3},
        {"밤편지 (노래)", "", ArticleKind::Song, 5},
        {"Lilac (album)", "Lilac is the fifth studio album by IU, with the single Lilac.", ArticleKind::Album, 7},
        {"Palette", "A record by IU.", ArticleKind::Album, 3},
        {"Palette", "A band.", ArticleKind::Album, -4},
    };
    for (const auto& c : cases) EXPECT_EQ(work_score(page(c.title, c.extract), c.kind), c.score) << c.title;
}

// Any takes the first page without weighing it. Song and Album drop titles that don't match the
// required text before ranking, so a missing work gives no value instead of the best unrelated
// page. The disambiguation page does pass that title check for "Lilac", because the title is cut
// at " (", and loses only on rank.
TEST(ChoosePage, ByKind) {
    std::vector<WikiPage> pages = {page("Lilac (album)", "Lilac is an album.", 1),
                                   page("IU", "IU is a singer.", 2),
                                   page("Lilac (song)", "Lilac is a song.", 3),
                                   page("Lilac (disambiguation)", "Lilac may refer to", 4)};
    EXPECT_EQ(choose_page(pages, ArticleKind::Any, ""), 0u);
    EXPECT_EQ(choose_page(pages, ArticleKind::Artist, ""), 1u);
    EXPECT_EQ(choose_page(pages, ArticleKind::Song, "Lilac"), 2u);
    EXPECT_EQ(choose_page(pages, ArticleKind::Album, "Lilac"), 0u);
    EXPECT_EQ(choose_page(pages, ArticleKind::Song, "Palette"), std::nullopt);
    EXPECT_EQ(choose_page(pages, ArticleKind::Song, "..."), std::nullopt);
    EXPECT_EQ(choose_page({}, ArticleKind::Any, ""), std::nullopt);

    // Equal scores: the later page wins.
    std::vector<WikiPage> same = {page("A", "x"), page("B", "x"), page("C", "x")};
    // All three pages share index 999 and the same text, which leaves position as the sole
    // difference.
    EXPECT_EQ(choose_page(same, ArticleKind::Artist, ""), 2u);
    // Indexes at the ends of the 64-bit range still rank in order.
    std::vector<WikiPage> extreme = {page("A", "singer", std::numeric_limits<std::int64_t>::min()),
                                     page("B", "singer band", std::numeric_limits<std::int64_t>::max())};
    // B has the better text, with 6 against 3 for A, yet A wins through its far lower index: the
    // search rank counts along with the score. Subtracting these two indexes in 64 bits would
    // overflow, so the ranking must not rely on that.
    EXPECT_EQ(choose_page(extreme, ArticleKind::Artist, ""), 0u);
}

// Pages are sorted by index, and Ten and Eleven, tied at 999, stay in key order. The index of
// Twelve is the largest unsigned 64-bit value; read as a signed number it would be -1 and move
// that page to the front.
TEST(WikiPages, KeyOrderThenIndex) {
    json body = fx::wikipedia_answer({
        {"9", "Nine", "e9", 2, nullptr},
        {"10", "Ten", "e10", nullptr, nullptr},  // no index: 999
        {"11", "Eleven", "e11", 1.5, nullptr},   // not an integer: 999
        {"12", "Twelve", "e12", 18446744073709551615ull, nullptr},
        {"13", "Thirteen", "e13", 1, "https://en.wikipedia.org/wiki/Thirteen"},
    });
    auto pages = wiki_pages(body);
    std::vector<std::string> titles;
    for (const auto& p : pages) titles.push_back(p.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Thirteen", "Nine", "Ten", "Eleven", "Twelve"}));
    EXPECT_EQ(pages[0].fullurl, "https://en.wikipedia.org/wiki/Thirteen");
    EXPECT_EQ(pages[2].index, 999);
    // A body of the wrong shape yields an empty list and doesn't throw, both for an array under
    // "query" and for an array at the top.
    EXPECT_TRUE(wiki_pages(json{{"query", json::array()}}).empty());
    EXPECT_TRUE(wiki_pages(json::array()).empty());
}

TEST(ExtractParagraphs, TrimmedLinesOfTwoCharactersOrMore) {
    // The length limit counts characters: "가" is three bytes long but is dropped like "a", while
    // "가나" stays.
    EXPECT_EQ(extract_paragraphs("a\n bb \n\n가\n가나\n"), (std::vector<std::string>{"bb", "가나"}));
    std::string many;
    for (int i = 0; i < 10; ++i) many += "line " + std::to_string(i) + "\n";
    auto eight = extract_paragraphs(many);
    // Ten usable lines go in and the first eight come out, so long extracts are capped from the
    // end.
    ASSERT_EQ(eight.size(), 8u);
    EXPECT_EQ(eight.back(), "line 7");
    EXPECT_TRUE(extract_paragraphs("x").empty());
}

// Readable seconds are held between 1 and 4: "10" waits 4000 ms and "0" waits 1000 ms. Anything
// else gets the 2000 ms default instead of the nearest limit, so "-1" isn't raised to 1000 and a
// number too large to parse isn't lowered to 4000.
TEST(RetryAfter, Waits) {
    struct Case {
        std::optional<std::string> header;
        std::chrono::milliseconds wait;
    } cases[] = {
        {std::nullopt, 2000ms}, {"10", 4000ms}, {"0", 1000ms},  {"+3", 3000ms},
        {" 2 ", 2000ms},        {"", 2000ms},   {"-1", 2000ms}, {"Wed, 21 Oct 2015 07:28:00 GMT", 2000ms},
        {"1.5", 2000ms},        {"\xEF\xBC\x91", 2000ms},         {"99999999999999999999999", 2000ms},
        {"1", 1000ms},
    };
    for (const auto& c : cases) EXPECT_EQ(retry_after_wait(c.header), c.wait) << c.header.value_or("(none)");
}

// The Korean edition gets a server of its own, so a request sent to the wrong edition shows up in
// the count of the other one.
TEST(Wikipedia, RequestAndAnswer) {
    ScriptedServer ko;
    Fake f;
    f.hosts.wikipedia_ko = ko.start();
    json answer = fx::wikipedia_answer({
        {"1", "아이유", "아이유는 대한민국의 가수이다.\n\n 본명은 이지은. \nx", 1, "https://ko.wikipedia.org/wiki/IU"},
        {"2", "라일락 (음반)", "라일락은 아이유의 음반이다.", 2, "https://ko.wikipedia.org/wiki/L"},
    });
    ko.on("/w/api.php", Reply::json(answer.dump()));
    auto r = f.ask("  가 x ", "wikipedia-ko");
    ASSERT_TRUE(r) << text_of(r);
    // Comparing the dumped text fixes the key order too, which isn't alphabetical. The blank line
    // and the one-character line "x" of the extract are missing from the paragraphs.
    EXPECT_EQ(to_json(*r).dump(), R"({"source":"wikipedia-ko","sourceUrl":"https://ko.wikipedia.org/wiki/IU",)"
                                  R"("title":"아이유","paras":["아이유는 대한민국의 가수이다.","본명은 이지은."]})");
    auto seen = ko.requests().at(0);
    // The query is trimmed before it is encoded, and the inner space is sent as %20, not as a plus
    // sign.
    EXPECT_EQ(seen.target,
              "/w/api.php?action=query&format=json&prop=extracts%7Cinfo&inprop=url&exintro=1&explaintext=1"
              "&redirects=1&generator=search&gsrsearch=%EA%B0%80%20x&gsrlimit=6");
    EXPECT_EQ(seen.header("User-Agent"), "QLR-Quillora/0.6.12 (desktop app; song facts panel)");
    EXPECT_EQ(f.server.count(), 0u);  // the English edition was not asked

    // The same answer now serves the English edition. Asking for an album named "라일락" skips the
    // first-ranked artist page, since "라일락 (음반)" is cut to the required title; "Lilac" matches
    // neither page.
    f.server.on("/w/api.php", Reply::json(answer.dump()));
    auto en = f.ask("IU", "wikipedia-en", "album", "라일락");
    ASSERT_TRUE(en) << text_of(en);
    EXPECT_EQ(en->title, "라일락 (음반)");
    EXPECT_EQ(text_of(f.ask("IU", "wikipedia-en", "album", "Lilac")), "Not found: no match");
}

TEST(Wikipedia, RateLimitRetries) {
    {
        // Three refusals end the attempts. There are only two waits because nothing follows the
        // third reply, so its Retry-After of 1 is never used. Each block has its own Fake, which
        // starts the count and the waits from zero.
        Fake f;
        f.server.script("/w/api.php", {Reply::status_only(429).header("Retry-After", "10"),
                                       Reply::status_only(429).header("Retry-After", "0"),
                                       Reply::status_only(429).header("Retry-After", "1")});
        EXPECT_EQ(text_of(f.ask("x", "wikipedia-en")), "Not found: wikipedia http 429");
        EXPECT_EQ(f.server.count(), 3u);
        EXPECT_EQ(f.waits, (std::vector<std::chrono::milliseconds>{4000ms, 1000ms}));
    }
    {
        Fake f;
        // A date in Retry-After isn't interpreted and leads to the default wait; the second reply
        // then succeeds, and nothing of the earlier refusal remains in the result.
        f.server.script("/w/api.php", {Reply::status_only(429).header("Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"),
                                       Reply::json(fx::wikipedia_answer({{"1", "X", "X is a band.", 1, "u"}}).dump())});
        EXPECT_EQ(text_of(f.ask("x", "wikipedia-en")), "OK X");
        EXPECT_EQ(f.waits, (std::vector<std::chrono::milliseconds>{2000ms}));
    }
}

TEST(FetchKnowledge, ErrorTexts) {
    struct Row {
        const char* name;
        std::string provider;
        std::optional<std::string> kind;
        std::optional<std::string> must;
        // Left out when the row must fail before any request is sent; the loop then checks that
        // the server saw none.
        std::optional<Reply> reply;
        std::string expected;
    } rows[] = {
        {"blank query", "wikipedia-en", {}, {}, {}, "Not found: empty query"},
        {"unknown provider", "wikipedia-fr", {}, {}, {}, "unknown knowledge provider: wikipedia-fr"},
        {"namu song", "namu", "song", {}, {}, "Not found: namu: artist pages only"},
        {"namu album", "namu", "album", {}, {}, "Not found: namu: artist pages only"},
        {"refusal", "wikipedia-en", {}, {}, Reply::status_only(500), "Not found: wikipedia http 500"},
        {"no pages", "wikipedia-en", {}, {}, Reply::json(R"({"batchcomplete":""})"), "Not found: no match"},
        {"one-character extract", "wikipedia-en", {}, {}, Reply::json(fx::wikipedia_answer({{"1", "X", "x", 1, "u"}}).dump()),
         "Not found: no article found"},
        {"punctuation must", "wikipedia-en", "song", "?!", Reply::json(fx::wikipedia_answer({{"1", "X (song)", "a song", 1, "u"}}).dump()),
         "Not found: no match"},
        {"capital Song is an artist search", "wikipedia-en", "Song", "Nothing",
         Reply::json(fx::wikipedia_answer({{"1", "X (song)", "X is a song.", 1, "u"}}).dump()), "OK X (song)"},
    };
    for (const auto& row : rows) {
        // A new server for each row keeps replies and request counts from carrying over.
        Fake f;
        if (row.reply) f.server.on("/w/api.php", *row.reply);
        // The query is picked by the row's name, so renaming that row would send "q" instead.
        // U+3000 is the ideographic space, which has to count as blank like the ASCII one.
        std::string query = std::string(row.name) == "blank query" ? " \u3000 " : "q";
        EXPECT_EQ(text_of(f.ask(query, row.provider, row.kind, row.must)), row.expected) << row.name;
        if (!row.reply) {
            EXPECT_EQ(f.server.count(), 0u) << row.name;
        }
    }

    Fake broken;
    // An answer that arrives but isn't JSON is reported as a network error, not as a missing
    // article.
    broken.server.on("/w/api.php", Reply::html("<html>oops</html>"));
    EXPECT_TRUE(text_of(broken.ask("q", "wikipedia-en")).starts_with("network: "));
    // With a refused connection both providers must report the same kind of error. The wait
    // callback does nothing, so no delay can slow the loop.
    SongServices nowhere = SongServices::all_at(qlr::testing::refused_address());
    for (std::string p : {"wikipedia-en", "namu"}) {
        auto r = fetch_knowledge("q", p, std::nullopt, std::nullopt, nowhere, [](auto) {});
        EXPECT_TRUE(text_of(r).starts_with("network: ")) << p;
    }
}

TEST(Namu, ArticleRequestAndAnswer) {
    Fake f;
    // The overview sentence has 22 characters. Shortening it below the 20 that overview_section
    // requires would turn the successful cases here into "no overview section".
    std::string body = "<h2>1. 개요 <a>[편집]</a></h2><div>대한민국의 가수 겸 배우이며 작곡가이다.</div><h2>2. 특징 [편집]</h2>";
    // The redirect makes the requested and the final address differ, which shows that sourceUrl is
    // the address the article was finally read from.
    f.server.on("/w/아이유", Reply{302, "", "text/html"}.header("Location", f.base + "/w/final"));
    f.server.on("/w/final", Reply::html(fx::namu_page("아이유 - 나무위키", body)));
    auto r = f.ask(" 아이유 ", "namu", "any");
    ASSERT_TRUE(r) << text_of(r);
    EXPECT_EQ(to_json(*r).dump(), "{\"source\":\"namu\",\"sourceUrl\":\"" + f.base +
                                      "/w/final\",\"title\":\"아이유 - 나무위키\",\"paras\":[\"대한민국의 가수 겸 배우이며 작곡가이다.\"]}");
    // The first request is the one before the redirect. Replies are registered under the readable
    // path, while target keeps the percent-encoded form that was sent.
    auto seen = f.server.requests().at(0);
    EXPECT_EQ(seen.target, "/w/%EC%95%84%EC%9D%B4%EC%9C%A0");
    // Unlike the Wikipedia requests, which name the application, these carry a browser's header
    // set, and the checks below pin its values.
    EXPECT_EQ(seen.header("User-Agent"),
              "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 "
              "Safari/537.36");
    EXPECT_EQ(seen.header("Accept-Language"), "ko-KR,ko;q=0.9,en;q=0.8");
    EXPECT_EQ(seen.header("sec-ch-ua"), "\"Chromium\";v=\"120\", \"Not:A-Brand\";v=\"24\"");
    EXPECT_EQ(seen.header("sec-ch-ua-platform"), "\"macOS\"");
    EXPECT_EQ(seen.header("sec-fetch-user"), "?1");
    EXPECT_EQ(seen.header("upgrade-insecure-requests"), "1");

    // Without og:title the trimmed query is the title; without an overview there is no answer.
    f.server.on("/w/IU", Reply::html("<html><body>" + body + "</body></html>"));
    // The trailing space in the query is gone from the title. Later calls to on() for the same
    // path replace this reply, so each check has to follow its own registration.
    EXPECT_EQ(text_of(f.ask("IU ", "namu")), "OK IU");
    f.server.on("/w/IU", Reply::html(fx::namu_page("IU", "<p>no sections here</p>")));
    EXPECT_EQ(text_of(f.ask("IU", "namu")), "Not found: no overview section");
    // A refused article page gives a fixed text without the status number, whereas the Wikipedia
    // error includes it.
    f.server.on("/w/IU", Reply::html("gone", 404));
    EXPECT_EQ(text_of(f.ask("IU", "namu")), "Not found: namu http error");
}
