#include <gtest/gtest.h>

#include "lyrics/names.hpp"
#include "lyrics/track_album.hpp"
#include "lyrics/unicode.hpp"

using namespace qlr::song;
using qlr::utf8_lossy;

TEST(NormalizeName, LowerCasesAndKeepsOnlyLettersAndNumbersOfAnyScript) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"Björk — Jóga!", "björk jóga"},
        {"  HELLO,   World  ", "hello world"},
        {"ΣΊΣΥΦΟΣ", "σίσυφος"},  // full lower-casing: a final sigma
        {"아이유 (IU) - 좋은 날", "아이유 iu 좋은 날"},
        {"Ⅻ²", "ⅻ²"},  // letter-numbers and other numbers are kept
        {"AC/DC", "ac dc"},
        {"¡¿…!", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_name(c.in), c.out) << c.in;
}

TEST(NormalizeName, NeverFailsOnBrokenUtf8) {
    EXPECT_EQ(normalize_name("ab\xFF" "cd"), "ab cd");
}

TEST(LooseMatch, TakesTwoThirdsOfTheWantedWords) {
    struct Case {
        const char* candidate;
        const char* wanted;
        bool expected;
    } cases[] = {
        {"The Beatles", "Beatles", true},
        {"Beatles", "The Beatles", false},  // the direction matters: "the" is missing
        {"x", "a", true},                   // no wanted word of two bytes
        {"anything", "", true},
        {"land", "la la land", true},         // "la" occurs in "land", once per occurrence
        {"love", "love love baby", true},     // a repeated word counts twice: 2 of 3
        {"baby", "love love baby", false},    // 1 of 3
        {"lovers forever", "Love", true},     // substrings, no word boundaries
        {"AC-DC Live", "ac/dc", true},
        {"봄날", "봄", true},
        {"여름", "봄 x", false},  // one Hangul syllable is three bytes, so it is a word
        {"Yesterday (Remastered 2009)", "Yesterday", true},
        {"Let It Be", "Let It Go", true},  // "let" and "it": 2 of 3
        {"Let Me Go", "Let It Be", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(loose_match(c.candidate, c.wanted), c.expected) << c.candidate << " / " << c.wanted;
}

TEST(StripBracketed, OneDepthForBothKindsNeverBelowZero) {
    EXPECT_EQ(strip_bracketed("Song (Live) [2019]"), "Song  ");
    EXPECT_EQ(strip_bracketed("a)b"), "ab");
    EXPECT_EQ(strip_bracketed("Title (feat. X [Remix)]"), "Title ");
    EXPECT_EQ(strip_bracketed("a(b(c)d)e"), "ae");
    EXPECT_EQ(strip_bracketed("노래 (라이브)"), "노래 ");
}

TEST(DecodeHtmlEntities, FixedOrderAmpersandFirst) {
    EXPECT_EQ(decode_html_entities("Rock &amp; Roll"), "Rock & Roll");
    EXPECT_EQ(decode_html_entities("&amp;lt;"), "<");
    EXPECT_EQ(decode_html_entities("&amp;amp;"), "&amp;");  // one pass per entity
    EXPECT_EQ(decode_html_entities("&quot;hi&quot; &#x27;a&#39; &apos;b&gt;"), "\"hi\" 'a' 'b>");
    EXPECT_EQ(decode_html_entities("&nbsp;&#65;"), "&nbsp;&#65;");  // nothing beyond the seven
}

TEST(CleanLyricsField, StringMembersOnly) {
    auto j = nlohmann::json::parse(R"({"a":" x\r\ny \n","n":5,"z":null})");
    EXPECT_EQ(clean_lyrics_field(j, "a"), "x\ny");
    EXPECT_EQ(clean_lyrics_field(j, "n"), "");
    EXPECT_EQ(clean_lyrics_field(j, "z"), "");
    EXPECT_EQ(clean_lyrics_field(j, "missing"), "");
    EXPECT_EQ(clean_lyrics_field(nlohmann::json::array({1}), "a"), "");
}

TEST(CleanAlbumName, DropsEditionNotesThenSingleAndEp) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"Abbey Road (Remastered 2009) (Super Deluxe Edition)", "Abbey Road"},
        {"Greatest Hits (Live)", "Greatest Hits (Live)"},
        {"Live (Deluxe) (Live)", "Live (Deluxe) (Live)"},  // only the last group is looked at
        {"Hello - Single", "Hello"},
        {"Hello (Remix) - Single", "Hello (Remix)"},
        {"Thriller 25 (Deluxe Edition) - EP", "Thriller 25 (Deluxe Edition)"},
        {"X - Single - Single", "X"},
        {"Hits - EP - Single", "Hits"},
        {"Album (MONO)", "Album"},
        {"  Spaced  ", "Spaced"},
        {"(Bonus)", "(Bonus)"},  // no " (" before it
        {" (Bonus)", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_album_name(c.in), c.out) << c.in;
}

TEST(Utf8Lossy, ReplacesEachBadSubpart) {
    EXPECT_EQ(utf8_lossy("가 a"), "가 a");
    EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a\uFFFD" "b");
    EXPECT_EQ(utf8_lossy("x\xE2\x82"), "x\uFFFD");          // a cut sequence is one bad part
    EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\uFFFD\uFFFD\uFFFD");  // no surrogates
    EXPECT_EQ(utf8_lossy("\xC0\xAF"), "\uFFFD\uFFFD");        // no overlong forms
    EXPECT_EQ(utf8_lossy("\xF0\x9F\x8E\xB5"), "\xF0\x9F\x8E\xB5");
}

TEST(CharCount, CountsCodePoints) {
    EXPECT_EQ(char_count("가나다abc"), 6u);
    EXPECT_EQ(first_chars("2011-09-27T07:00:00Z", 4), "2011");
    EXPECT_EQ(first_chars("가나", 4), "가나");
    EXPECT_EQ(first_chars("가나다라마", 4), "가나다라");
}
