/*
 * Feeds literal HTML and plain text to the helpers that turn an article page into a title and a
 * short overview, and compares exact results. The steps build on each other: markup goes first,
 * then entities are decoded, then the overview section is cut from the visible text. The last test
 * runs that chain on a whole fixture page. No server or shared state is involved, so the order of
 * tests doesn't matter.
 */
#include <gtest/gtest.h>

#include "fakes/song_fixtures.hpp"
#include "knowledge/article_text.hpp"

using namespace qlr::song;
namespace fx = qlr::testing::fixtures;

// An empty content value gives an empty string, while a missing, unquoted or unclosed one gives no
// value, so callers can tell the two apart. Found titles come back trimmed and decoded: ' A &amp;
// B ' becomes "A & B".
TEST(OgTitle, ContentOfTheMetaTag) {
    struct Case {
        std::string html;
        std::optional<std::string> title;
    } cases[] = {
        {R"(<meta property="og:title" content="아이유 - 나무위키">)", "아이유 - 나무위키"},
        {R"(<meta property="og:title" content=' A &amp; B '/>)", "A & B"},
        {R"(<meta content="x" property="og:title">)", "x"},  // the whole tag around the name counts
        {R"(<meta property="og:title" content="">)", ""},
        {R"(<meta property="og:title" content="never closed>)", std::nullopt},
        {R"(<meta property="og:title" content=>)", std::nullopt},
        {R"(<meta property="og:title">)", std::nullopt},
        {R"(<meta property=og:title content="x">)", std::nullopt},
        {R"("og:title" content="no tag start">)", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(og_title(c.html), c.title) << c.html;
}

// A block without its closing tag swallows the rest of the text, so script source can't leak into
// the result.
TEST(RemoveBlocks, DropsBlocksAndUnclosedRests) {
    EXPECT_EQ(remove_blocks("a<script>x</script>b<script src=1></script>c", "script"), "abc");
    EXPECT_EQ(remove_blocks("keep<script>never closed", "script"), "keep");
    EXPECT_EQ(remove_blocks("<SCRIPT>x</SCRIPT>", "script"), "<SCRIPT>x</SCRIPT>");  // case matters here
}

// Tags act as word breaks and runs of white space shrink to one space, which is why
// "One<b>two</b>" reads "One two".
TEST(PageText, VisibleTextOnly) {
    EXPECT_EQ(page_text("<p>One<b>two</b></p>\n\t<blockquote>quoted</blockquote>three&nbsp;&nbsp; four"),
              "One two three four");
    EXPECT_EQ(page_text(fx::namu_page("T", "<h2>개요</h2> text")), "개요 text");
    EXPECT_EQ(page_text("shown<script>var a = 1;"), "shown");
    EXPECT_EQ(page_text("a < b and c > d"), "a d");  // the depth returns to 0 at the ">"
    EXPECT_EQ(page_text("a < b and more"), "a");    // a stray "<" hides the rest
    EXPECT_EQ(page_text("x &lt;b&gt; y"), "x <b> y");  // decoded after the tags are gone
}

// Decoding is a single pass: "&amp;amp;" yields "&amp;" and isn't decoded again. What can't be
// decoded stays as written, including surrogates such as D800 and numbers above 10FFFF.
TEST(DecodeArticleEntities, NamesAndNumbers) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"&lt;&gt;&amp;&quot;&apos;", "<>&\"'"},
        {"a&nbsp;b", "a b"},
        {"&mdash;&ndash;&hellip;", "—–…"},
        {"&#x41;&#X42;&#67;&#+68;&#x+45;", "ABCDE"},
        {"&#xAC00;&#44032;", "가가"},
        {"&AMP; &Lt;", "&AMP; &Lt;"},     // names are case-sensitive
        {"&#; &;x; &#x; &#12a;", "&#; &;x; &#x; &#12a;"},
        {"&#xD800; &#x110000; &#99999999999;", "&#xD800; &#x110000; &#99999999999;"},
        {"&rsquo;&ldquo;", "&rsquo;&ldquo;"},  // not among the article names
        {"&verylongname;", "&verylongname;"},     // the ";" lies beyond the 12-byte window
        {"&#x0000041;", "A"},
        {"&ab가가가가;", "&ab가가가가;"},  // the window would end inside a character
        {"&amp;amp;", "&amp;"},
        {"tail &", "tail &"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_article_entities(c.in), c.out) << c.in;
    // The second argument turns on the curly quote names that the table above leaves untouched;
    // the basic names still work.
    EXPECT_EQ(decode_article_entities("&rsquo;&lsquo;&ldquo;&rdquo;&amp;", true), "\u2019\u2018\u201C\u201D&");
}

// Results need at least 20 characters, counted as characters: 19 Hangul syllables are 57 bytes in
// UTF-8 and still give no value. Text after the last sentence end is cut, which also removes the
// number of the next heading.
TEST(OverviewSection, CutsToSentences) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> out;
    } cases[] = {
        {"no heading", "아이유는 대한민국의 가수 겸 배우이다.", std::nullopt},
        {"numbered next heading",
         "목차 개요 [편집] 아이유는 대한민국의 가수 겸 배우이다. 2. 특징 [편집] 노래",
         "아이유는 대한민국의 가수 겸 배우이다."},
        {"no sentence end kept whole", "개요 [편집] 대한민국의 싱어송라이터 겸 배우 그리고 작곡가",
         "대한민국의 싱어송라이터 겸 배우 그리고 작곡가"},
        {"dates are not sentence ends", "개요 [편집] 1993. 5. 16. 에 태어난 대한민국의 가수이다. 1. 더보기",
         "1993. 5. 16. 에 태어난 대한민국의 가수이다."},
        {"lead-in dropped", "개요 [편집] 가수 - 대한민국의 가수이자 배우인 사람이다. 끝",
         "대한민국의 가수이자 배우인 사람이다."},
        {"lead-in after a sentence kept", "개요 [편집] 대한민국의 가수이다. 그룹 - 대한민국의 아이돌이다. 끝",
         "대한민국의 가수이다. 그룹 - 대한민국의 아이돌이다."},
        {"no Hangul after the dash", "개요 [편집] Singer - songwriter and producer from Seoul, Korea. more",
         "Singer - songwriter and producer from Seoul, Korea."},
        {"nineteen characters", "개요 [편집] 일이삼사오육칠팔구십일이삼사오육칠팔구", std::nullopt},
        {"twenty characters", "개요 [편집] 일이삼사오육칠팔구십일이삼사오육칠팔구십", "일이삼사오육칠팔구십일이삼사오육칠팔구십"},
        {"spacing before punctuation", "개요 [편집] 아이유 ( 본명 이지은 ) 는 가수 , 배우이다 . 다음 [편집]",
         "아이유 (본명 이지은) 는 가수, 배우이다."},
    };
    for (const auto& c : cases) EXPECT_EQ(overview_section(c.text), c.out) << c.name;
}

// Inline tags leave spaces behind, so the link splits "싱어송라이터 이자", while the space between "[1]"
// and the full stop is taken out again by the punctuation step.
TEST(OverviewSection, FromAWholePage) {
    std::string page = fx::namu_page(
        "아이유 - 나무위키",
        "<div>목차</div><h2><span>1.</span> <span>개요</span><a href=\"/edit\">[편집]</a></h2>"
        "<div class=\"p\">대한민국의 <a href=\"/w/x\">싱어송라이터</a>이자 배우<sup>[1]</sup>. "
        "본명은 이지은이다. 2.</div><h2>2. 특징 <a>[편집]</a></h2><p>...</p>");
    EXPECT_EQ(overview_section(page_text(page)), "대한민국의 싱어송라이터 이자 배우 [1]. 본명은 이지은이다.");
}
