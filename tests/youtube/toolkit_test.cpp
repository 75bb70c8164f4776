// The scraping toolkit: page data, walkers, durations, writers, requests and the key setting.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/http_status.hpp"
#include "test_util.hpp"
#include "youtube/comments.hpp"
#include "youtube/playlist.hpp"
#include "youtube/search.hpp"
#include "youtube/settings.hpp"
#include "youtube/video.hpp"
#include "youtube/toolkit.hpp"

namespace qlr::yt {
namespace {

using namespace qlr::yt::testing;

// --- extract_page_json ------------------------------------------------------------------

TEST(ExtractPageJson, FindsTheAssignmentAndCountsBracesOutsideStringsOnly) {
    struct Case {
        const char* page;
        const char* expected;  // dump of the object, or nullptr for none
    };
    const Case cases[] = {
        // A mention first, then the assignment whose strings hold braces and an escaped quote.
        {R"(if (ytInitialData) {} var ytInitialData = {"a": "}{", "b": {"c": "q\"}"}}; x = {})",
         R"({"a":"}{","b":{"c":"q\"}"}})"},
        {R"(window["ytInitialData"] = {"w": 1};)", R"({"w":1})"},
        {R"(window['ytInitialData']={"w": 2})", R"({"w":2})"},
        // Single quotes are ordinary characters inside and outside strings.
        {R"(var ytInitialData = {"s": "it's {"};)", R"({"s":"it's {"})"},
        // The "{" may stand far after the "=".
        {"var ytInitialData = JSON.parse(\n {\"far\": true});", R"({"far":true})"},
        // A tab is not skipped: that occurrence is a mention, the next one assigns.
        {"ytInitialData\t= {\"no\": 1}; ytInitialData = {\"yes\": 1}", R"({"yes":1})"},
        // Unclosed object: none, and the later valid assignment is not looked at.
        {R"(var ytInitialData = {"a": {"b": 1}; var ytInitialData = {"ok": 1};)", nullptr},
        // Not JSON: none, and no later occurrence is tried either.
        {R"(var ytInitialData = {a: 1}; var ytInitialData = {"ok": 1};)", nullptr},
        // A string that never closes hides the closing brace.
        {R"(var ytInitialData = {"a": "open})", nullptr},
        {R"(var ytInitialData = null;)", nullptr},
        {R"(only a mention of ytInitialData here)", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        // Each page goes through the same variable name, so the rows differ only in how the name
        // is followed and where the object ends.
        auto got = extract_page_json(c.page, "ytInitialData");
        if (c.expected) {
            // The assertion has to come first, because the next line dereferences the result.
            ASSERT_TRUE(got.has_value()) << c.page;
            // dump() writes compact text with sorted keys, so {"w": 1} in the page is expected as
            // {"w":1}.
            EXPECT_EQ(got->dump(), c.expected) << c.page;
        } else {
            EXPECT_FALSE(got.has_value()) << c.page;
        }
    }
}

TEST(ExtractPageJson, ReadsEveryRealPageThatHoldsData) {
    for (const char* name : {"search-page-1.html", "search-page-empty-1.html", "playlist-page-1.html",
                             "playlist-page-2.html", "watch-page-1.html"}) {
        QLR_CAPTURE(page, name);
        auto data = extract_page_json(page, "ytInitialData");
        ASSERT_TRUE(data.has_value()) << name;
        // A top-level "contents" shows that the outer object was read and not some inner one.
        EXPECT_TRUE(data->contains("contents")) << name;
    }
    // Consent and refusal pages hold neither variable, so both lookups must give none and not an
    // empty object.
    for (const char* name : {"watch-page-consent-1.html", "watch-page-429-1.html"}) {
        QLR_CAPTURE(page, name);
        EXPECT_FALSE(extract_page_json(page, "ytInitialData").has_value()) << name;
        EXPECT_FALSE(extract_page_json(page, "ytInitialPlayerResponse").has_value()) << name;
    }
}

TEST(ExtractPageJson, RealWatchPagePlayerResponseIsTheCutObject) {
    QLR_CAPTURE(page, "watch-page-1.html");
    QLR_CAPTURE(cut, "watch-player-response-1.json");
    auto got = extract_page_json(page, "ytInitialPlayerResponse");
    ASSERT_TRUE(got.has_value());
    // parse_network_json drops noise members, so the cut is compared in its lean form; the full
    // tree from capture_json would keep them.
    auto whole = parse_network_json(cut);
    ASSERT_TRUE(whole.has_value());
    EXPECT_TRUE(*got == *whole);
}

// The full tree without the members under noise keys, the way the reader should build it.
Json without_noise(const Json& j) {
    // Noise is judged by key alone, so a noise member goes with everything below it, while the
    // values that stay are filtered in turn.
    if (j.is_object()) {
        Json out = Json::object();
        for (const auto& [k, v] : j.items())
            if (!is_noise_key(k)) out[k] = without_noise(v);
        return out;
    }
    // Array elements have no key and are kept one for one, even if filtering leaves an element as
    // an empty object.
    if (j.is_array()) {
        Json out = Json::array();
        for (const auto& e : j) out.push_back(without_noise(e));
        return out;
    }
    return j;
}

TEST(NetworkJson, DropsNoiseMembersAndNothingElse) {
    // The noise keys stand at several depths. Dropping "label" also takes the continuationCommand
    // inside it, and the repeated "dup" keeps its last value, 2.
    auto text = R"({"b": [1, {"trackingParams": "x", "text": {"content": "c"}}], "accessibility": {"label": "l"},
                    "a": {"width": 1, "url": "u"}, "dup": 1, "dup": 2, "label": [{"deep": {"continuationCommand": {}}}]})";
    auto got = parse_network_json(text);
    ASSERT_TRUE(got.has_value());
    // The object that held trackingParams stays in its array with its "text" member, so array
    // positions do not shift.
    EXPECT_EQ(got->dump(), R"({"a":{"url":"u"},"b":[1,{"text":{"content":"c"}}],"dup":2})");
    // Text after the value is an error by default; passing false as the second argument accepts it
    // and still returns the value.
    EXPECT_FALSE(parse_network_json(R"({"a": 1} tail)").has_value());
    EXPECT_TRUE(parse_network_json(R"({"a": 1} tail)", false).has_value());
    // Input that is cut off and a string with an invalid UTF-8 byte both give none, not a partial
    // tree.
    EXPECT_FALSE(parse_network_json(R"({"a": )").has_value());
    EXPECT_FALSE(parse_network_json("\"\xff\"").has_value());

    for (const char* name : {"search-first-1.json", "playlist-browse-1.json", "next-comments-entity-2.json",
                             "watch-player-response-1.json"}) {
        QLR_CAPTURE(capture_text, name);
        auto lean = parse_network_json(capture_text);
        ASSERT_TRUE(lean.has_value()) << name;
        // The expected side parses the whole capture first and filters afterwards, so it checks
        // the lean reader by an independent route.
        EXPECT_TRUE(*lean == without_noise(capture_json(capture_text))) << name;
    }
}

// Everything every reader makes of a tree, in one text.
std::string all_readings(const Json& j) {
    // The outputs are joined in a fixed order, so two trees give equal texts when the readers
    // answer alike on both. A new reader has to be added here to be covered by the noise test.
    std::string out;
    write_video_items(out, collect_search_videos(j));
    write_playlist_items(out, collect_playlists(j));
    write_video_items(out, collect_playlist_videos(j));
    // The bars keep neighbouring values apart: without them "ab" and "c" would read the same as
    // "a" and "bc".
    out += search_next_token(j) + "|" + playlist_next_token(j) + "|" + playlist_title(j) + "|";
    auto m = read_playlist_meta(j);
    out += m.channel + "|" + m.channelAvatar + "|" + m.videoCount + "|" + m.viewCount + "|" + m.updated + "|";
    std::vector<CommentItem> entities, renderers;
    // Entities need the reply tokens gathered from the same tree first; renderers are parsed
    // without them. The two lists stay separate so that each form is compared by itself.
    parse_comment_entities(j, map_reply_tokens(j), entities);
    parse_comment_renderers(j, renderers);
    out += write_comment_page(entities, "", false, "") + write_comment_page(renderers, "", false, "");
    for (const auto& t : collect_sort_tokens(j)) out += t + ",";
    // A dash stands for an absent value, which keeps none distinguishable from an empty string.
    out += comment_count_text(j).value_or("-") + "|" + comment_section_token(j).value_or("-") + "|" +
           first_comments_token(j).value_or("-") + "|";
    out += write_video_meta(read_video_meta(&j, ""));
    return out;
}

// The page data as nlohmann's own reader builds it, noise and all.
std::optional<Json> full_page_json(const std::string& page) {
    auto at = page.find("ytInitialData = {");
    if (at == std::string::npos) return std::nullopt;
    // The marker is 17 characters long, its last one being the brace. Skipping 16 leaves the text
    // starting at "{", where the parser needs it.
    std::string_view rest = std::string_view(page).substr(at + 16);
    Json full;
    // The parser is given false so that bad input does not throw; sax_parse returns false instead.
    nlohmann::detail::json_sax_dom_parser<Json> sax(full, false);
    // The last argument turns strict mode off, so reading stops after the object and the script
    // text behind it is no error.
    if (!Json::sax_parse(rest.begin(), rest.end(), &sax, Json::input_format_t::json, false)) return std::nullopt;
    return full;
}

TEST(NetworkJson, NoiseMembersAreInvisibleToEveryReader) {
    std::error_code ec;
    // The error code overload keeps a missing folder from throwing, so it ends in the same message
    // as any absent capture.
    if (!std::filesystem::is_directory(QLR_YT_CAPTURES, ec)) QLR_CANNOT_RUN("real captures not found under " QLR_YT_CAPTURES);
    size_t read = 0;
    for (const auto& entry : std::filesystem::directory_iterator(QLR_YT_CAPTURES, ec)) {
        auto name = entry.path().filename().string();
        auto text = read_file(entry.path());
        if (!text) continue;
        // Files with other endings leave both values empty and are passed over below.
        std::optional<Json> full, lean;
        if (name.ends_with(".json")) {
            full = capture_json(*text);
            lean = parse_network_json(*text);
        } else if (name.ends_with(".html")) {
            full = full_page_json(*text);
            // Both sides of a page start from the same variable, so noise is the only difference
            // left between the two trees.
            lean = extract_page_json(*text, "ytInitialData");
        }
        // A page without data has nothing to compare; it is skipped here and not counted.
        if (!lean || !full) continue;
        ++read;
        EXPECT_EQ(all_readings(*lean), all_readings(*full)) << name;
    }
    // The minimum keeps the test from passing when the loop skipped most files and compared next
    // to nothing.
    EXPECT_GE(read, 25u);
}

// --- walkers ----------------------------------------------------------------------------

TEST(Walkers, FindKeyAndFindStringVisitMembersInKeyOrder) {
    // Written with "b" first: a walk in insertion order would answer 1.
    auto j = parse(R"({"b": {"k": 1}, "a": {"x": {"k": 2}}})");
    ASSERT_NE(find_key(j, "k"), nullptr);
    // "a" is walked to its full depth before "b" is entered, so the deeper a.x.k with 2 is found
    // ahead of b.k with 1.
    EXPECT_EQ(*find_key(j, "k"), 2);
    // The object's own member comes before anything below it.
    auto own = parse(R"({"z": {"k": "deep"}, "k": 3})");
    EXPECT_EQ(*find_key(own, "k"), 3);
    EXPECT_EQ(find_key(own, "missing"), nullptr);

    // find_string passes over a member that is not a string and goes on below it and beside it.
    auto s = parse(R"({"k": {"k": "inner"}, "a": {"k": 7}, "b": [{"k": "b-list"}]})");
    ASSERT_NE(find_string(s, "k"), nullptr);
    // The root's "k" is an object and a.k is a number, so both are passed over. Then "b" sorts
    // before "k", which puts "b-list" ahead of "inner".
    EXPECT_EQ(*find_string(s, "k"), "b-list");
    auto below = parse(R"({"k": {"k": "inner"}})");
    EXPECT_EQ(*find_string(below, "k"), "inner");
    // A key that is present but holds no string counts as not found.
    EXPECT_EQ(find_string(parse(R"({"k": 1})"), "k"), nullptr);
}

TEST(Walkers, GetTextPrecedence) {
    struct Case {
        const char* json;
        const char* text;
    };
    // A string in simpleText wins over runs. When it is a number the runs are joined, and entries
    // without a string text add nothing: "a" and "b" give "ab".
    const Case cases[] = {
        {R"({"simpleText": "plain", "runs": [{"text": "x"}]})", "plain"},
        {R"({"simpleText": 5, "runs": [{"text": "a"}, {"bold": true}, "str", {"text": 3}, {"text": "b"}]})", "ab"},
        {R"({"runs": []})", ""},
        {R"({"runs": {"text": "not an array"}})", ""},
        {R"({"text": "other"})", ""},
        {R"("a string")", ""},
        {R"([{"simpleText": "in an array"}])", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(get_text(parse(c.json)), c.text) << c.json;
    // A null value reads as empty text, so callers can pass on a missing member.
    EXPECT_EQ(get_text(nullptr), "");
}

TEST(Walkers, CollectTextsAndContinuationsArePreOrderInKeyOrder) {
    auto j = parse(R"({"text": {"content": "outer", "x": {"text": {"content": "inner"}}},
                       "a": [{"text": {"content": "a"}}, {"text": {"content": 1}}]})");
    // The root's own text comes first, then its members by key: "a" before "text", whose nested
    // part gives "inner". The numeric content is left out.
    EXPECT_EQ(collect_texts(j), (std::vector<std::string>{"outer", "a", "inner"}));

    auto t = parse(R"({"z": {"continuationCommand": {"token": "Z"}},
                       "continuationCommand": {"token": "TOP", "n": {"continuationCommand": {"token": "N"}}},
                       "a": [{"continuationCommand": {"token": 1}}, {"continuationCommand": {"token": "A"}}]})");
    // TOP is the root's own command. Then come "a", where the numeric token is skipped, the
    // command nested below continuationCommand, and "z" last.
    EXPECT_EQ(collect_continuations(t), (std::vector<std::string>{"TOP", "A", "N", "Z"}));
}

TEST(Walkers, NextPageTokenGoesBackwardsPastExcludedTokens) {
    auto j = parse(R"({"a": {"continuationCommand": {"token": "A"}}, "b": {"continuationCommand": {"token": "B"}},
                       "c": {"continuationCommand": {"token": "C"}}})");
    EXPECT_EQ(next_page_token(j, {}), "C");
    // Exclusion moves back one token at a time: with C excluded B is taken, and with all three
    // excluded the answer is empty.
    EXPECT_EQ(next_page_token(j, {"C"}), "B");
    EXPECT_EQ(next_page_token(j, {"C", "B"}), "A");
    EXPECT_EQ(next_page_token(j, {"A", "B", "C"}), "");
    EXPECT_EQ(next_page_token(parse("{}"), {}), "");
}

TEST(Walkers, SourceAndThumbnailAddresses) {
    auto src = parse(R"({"sources": [{"url": "first"}, {"nourl": 1}],
                         "b": {"sources": [{"url": "b-small"}, {"url": "b-large"}]},
                         "a": {"sources": []}})");
    // Only the last entry of a list counts. The root's last entry has no url, so "first" is not
    // used; the list in "a" is empty, and the walk ends at "b-large".
    EXPECT_EQ(last_source_url(src).value_or("none"), "b-large");
    EXPECT_FALSE(last_source_url(parse(R"({"sources": [{"url": 1}]})")).has_value());

    struct Case {
        const char* json;
        const char* url;
    };
    // The same last-entry rule holds for thumbnails, but here the result is an empty string and
    // lists further down are not searched.
    const Case thumbs[] = {
        {R"({"thumbnails": [{"url": "s"}, {"url": "l"}]})", "l"},
        {R"({"thumbnails": [{"url": "s"}, {"width": 9}]})", ""},
        {R"({"thumbnails": []})", ""},
        {R"({"thumbnails": {"url": "x"}})", ""},
        {R"({"inner": {"thumbnails": [{"url": "not recursive"}]}})", ""},
    };
    for (const auto& c : thumbs) {
        auto j = parse(c.json);
        EXPECT_EQ(last_thumbnail_url(&j), c.url) << c.json;
    }
    // A null pointer is accepted and gives an empty address, so a lookup result can be passed
    // without a check.
    EXPECT_EQ(last_thumbnail_url(nullptr), "");
}

// --- durations --------------------------------------------------------------------------

TEST(Durations, IsDurationChecksTheShapeOnly) {
    // Values are not range-checked, so "1:60" passes: one or two digits first, then one or two
    // groups of exactly two.
    for (const char* yes : {"4:05", "12:34", "1:02:03", "00:00", "1:60", "99:59:59"}) EXPECT_TRUE(is_duration(yes)) << yes;
    // Blanks are not trimmed here, and the last entry begins with a full-width digit, which is not
    // an ASCII one.
    for (const char* no : {"123:45", "1:2", "1:", ":12", "12", "LIVE", "", "1:02:03:04", "1:0a", " 4:05", "１:05"})
        EXPECT_FALSE(is_duration(no)) << no;
}

TEST(Durations, BadgeDurationTakesTheFirstClockShapedBadge) {
    auto j = parse(R"({"a": {"thumbnailBadgeViewModel": {"text": "LIVE"}},
                       "b": [{"thumbnailBadgeViewModel": {"text": " 8:41 "}}],
                       "c": {"thumbnailBadgeViewModel": {"text": "1:00"}}})");
    // "LIVE" is passed over for its shape, and " 8:41 " is trimmed before the check, since
    // is_duration would refuse the blanks. "1:00" comes too late.
    EXPECT_EQ(badge_duration(j), "8:41");
    EXPECT_EQ(badge_duration(parse(R"({"thumbnailBadgeViewModel": {"text": "102 videos"}})")), "");
}

TEST(Durations, ClockFromSecondsAndUnsignedParsing) {
    // 3723 is one hour, two minutes and three seconds, giving "1:02:03". The first part is not
    // padded, and hours run on past 99.
    const std::pair<unsigned long long, const char*> clocks[] = {
        {1, "0:01"}, {59, "0:59"}, {245, "4:05"}, {3599, "59:59"}, {3600, "1:00:00"}, {3723, "1:02:03"}, {360000, "100:00:00"}};
    for (auto [s, text] : clocks) EXPECT_EQ(clock_from_seconds(s), text) << s;

    // One leading plus sign is accepted and does not change the value.
    EXPECT_EQ(parse_unsigned("213"), 213u);
    EXPECT_EQ(parse_unsigned("+213"), 213u);
    // This is the largest 64-bit value; one more is refused below and does not wrap round to 0.
    EXPECT_EQ(parse_unsigned("18446744073709551615"), 18446744073709551615ull);
    // The whole text must be the number, so blanks, a fraction, a second sign or a hex prefix give
    // none.
    for (const char* bad : {"", "+", "-1", "21.5", " 1", "1 ", "++1", "18446744073709551616", "0x10"})
        EXPECT_FALSE(parse_unsigned(bad).has_value()) << bad;
}

// --- writers ----------------------------------------------------------------------------

TEST(Writers, EscapeQuoteBackslashAndControlsOnly) {
    std::string out;
    write_json_string(out, "q\" b\\ \b\f\n\r\t \x01\x1f\x7f 한 ✓ /");
    EXPECT_EQ(out, "\"q\\\" b\\\\ \\b\\f\\n\\r\\t \\u0001\\u001f\x7f 한 ✓ /\"");
    std::string nul;
    // The length is given because a plain literal would end at the zero byte and hide the case.
    write_json_string(nul, std::string_view("a\0b", 3));
    EXPECT_EQ(nul, "\"a\\u0000b\"");
}

TEST(Writers, VideoAndPlaylistRowsKeepTheirMemberOrder) {
    std::string empty;
    write_video_items(empty, {});
    // The writer adds only the "items" member, without outer braces, so the caller can put the
    // page token beside it.
    EXPECT_EQ(empty, R"("items":[])");

    std::string v;
    // The fields are filled by position and each has its own text, so two swapped members would
    // show in the output.
    write_video_items(v, {{"id1", "t", "c", "ct", "th", "p", "v", "1:00"}, {"id2", "", "", "", "", "", "", ""}});
    EXPECT_EQ(v, R"("items":[{"videoId":"id1","title":"t","channel":"c","channelThumb":"ct","thumb":"th",)"
                 R"("published":"p","views":"v","length":"1:00"},{"videoId":"id2","title":"","channel":"",)"
                 R"("channelThumb":"","thumb":"","published":"","views":"","length":""}])");

    std::string p;
    write_playlist_items(p, {{"PL1", "t", "c", "th", "3 videos", "u"}});
    EXPECT_EQ(p, R"("items":[{"listId":"PL1","title":"t","channel":"c","thumb":"th","videoCount":"3 videos","updated":"u"}])");
}

TEST(Text, InvalidUtf8BecomesReplacementCharacters) {
    EXPECT_EQ(to_valid_utf8("plain 한 ✓"), "plain 한 ✓");
    // The literal is split because "b" is a hex digit and would otherwise be read as part of the
    // \xff escape.
    EXPECT_EQ(to_valid_utf8("a\xff" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(to_valid_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");    // overlong
    EXPECT_EQ(to_valid_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
    // Each byte of the unfinished sequence is replaced by itself, so two bytes give two
    // replacement characters and not one.
    EXPECT_EQ(to_valid_utf8("cut \xE2\x9C"), "cut \xEF\xBF\xBD\xEF\xBF\xBD");
}

// --- requests ---------------------------------------------------------------------------

TEST(StatusLine, KnownAndUnknownPhrases) {
    EXPECT_EQ(status_line(403), "403 Forbidden");
    EXPECT_EQ(status_line(429), "429 Too Many Requests");
    EXPECT_EQ(status_line(500), "500 Internal Server Error");
    // A status without a known phrase still gives a line, with a placeholder after the number.
    EXPECT_EQ(status_line(599), "599 <unknown status code>");
}

TEST(Requests, ApiPostSendsTheContractAndNamesRefusalsByPath) {
    qlr::testing::YoutubeFake fake(kTestKey);
    // The token holds quotes, so the call succeeds only if it is escaped in the body and read back
    // whole by the fake.
    fake.api["search"]["tok \"1\""] = R"({"ok": true})";
    auto env = env_for(fake.base());

    auto ok = api_post(env, ApiPath::Search, "continuation", "tok \"1\"");
    ASSERT_TRUE(ok.has_value()) << ok.error().text;
    EXPECT_EQ((*ok)["ok"], true);
    auto seen = fake.seen();
    ASSERT_EQ(seen.size(), 1u);
    // The body is compared as text: context comes first, then the one field named by the caller.
    EXPECT_EQ(seen[0].body,
              R"({"context":{"client":{"clientName":"WEB","clientVersion":"2.20240814.00.00","hl":"en"}},)"
              R"("continuation":"tok \"1\""})");
    EXPECT_TRUE(fake.problems().empty()) << fake.problems().front();

    struct Case {
        ApiPath path;
        int status;
        const char* text;
    };
    const Case cases[] = {
        {ApiPath::Search, 403, "YouTube search HTTP 403 Forbidden"},
        {ApiPath::Browse, 429, "YouTube browse HTTP 429 Too Many Requests"},
        {ApiPath::Next, 500, "YouTube comments HTTP 500 Internal Server Error"},
        {ApiPath::Next, 599, "YouTube comments HTTP 599 <unknown status code>"},
    };
    for (const auto& c : cases) {
        // The assignment replaces the whole map, and all three endpoints refuse alike, so the path
        // decides only the name in the message. Next is reported as "comments".
        fake.refuse = {{"search", c.status}, {"browse", c.status}, {"next", c.status}};
        auto r = api_post(env, c.path, "videoId", "abc");
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().text, c.text);
    }
}

TEST(Requests, TransportAndBodyFailuresAreNetworkErrorsWithoutTheKey) {
    qlr::testing::YoutubeFake fake(kTestKey);
    // The answer arrives but is not JSON, and that must count as a network error just like a
    // broken connection.
    fake.api_garbage = true;
    auto garbage = api_post(env_for(fake.base()), ApiPath::Browse, "continuation", "x");
    ASSERT_FALSE(garbage.has_value());
    EXPECT_TRUE(garbage.error().text.starts_with("network: ")) << garbage.error().text;
    // The request address carries the key, so an error text that quoted the address would show it.
    EXPECT_EQ(garbage.error().text.find(kTestKey), std::string::npos);

    auto reset = api_post(env_for(fake.reset_base()), ApiPath::Search, "continuation", "x");
    ASSERT_FALSE(reset.has_value());
    EXPECT_TRUE(reset.error().text.starts_with("network: ")) << reset.error().text;
    EXPECT_EQ(reset.error().text.find(kTestKey), std::string::npos);

    // The address is passed whole, so it has to start with the resetting base as well.
    auto page = fetch_page(env_for(fake.reset_base()), fake.reset_base() + "/watch?v=x&hl=en");
    ASSERT_FALSE(page.has_value());
    EXPECT_TRUE(page.error().text.starts_with("network: "));
}

TEST(Requests, TransportTextLosesTheAddressQueryAndKey) {
    std::string url = std::string("https://www.youtube.com/youtubei/v1/next?key=") + kTestKey;
    // The key stands in three places here: inside the full address, alone, and after "?key=".
    // Removing the address only would leave the other two.
    auto text = scrub_transport_text("error sending request for url (" + url + "): reset; key " + kTestKey + "; ?key=" +
                                         kTestKey,
                                     url, kTestKey);
    EXPECT_EQ(text.find(kTestKey), std::string::npos) << text;
    EXPECT_EQ(text.find("youtubei"), std::string::npos) << text;
    // The reason has to survive, or the scrubbed message would no longer tell what failed.
    EXPECT_NE(text.find("reset"), std::string::npos) << text;
}

TEST(Requests, PagesSendTheBrowserHeadersAndAnyStatusIsRead) {
    qlr::testing::YoutubeFake fake(kTestKey);
    fake.watches["abc"] = "<html>a body</html>";
    fake.refuse["results"] = 503;
    auto env = env_for(fake.base());
    auto ok = fetch_page(env, fake.base() + "/watch?v=abc&hl=en");
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(*ok, "<html>a body</html>");
    auto refused = fetch_page(env, fake.base() + "/results?search_query=x&hl=en");
    // A 503 page is still a result with its body, whereas api_post turns a refusal into an error.
    // Callers find out when they look for data in it.
    ASSERT_TRUE(refused.has_value());
    EXPECT_TRUE(refused->starts_with("refused: "));
    EXPECT_TRUE(fake.problems().empty()) << fake.problems().front();
}

// --- the key setting --------------------------------------------------------------------

TEST(WebApiKey, ComesFromConfigurationAndAFileBesideTheProgramReplacesIt) {
    EXPECT_EQ(key_from_config(R"({"web_api_key": "abc"})").value_or("none"), "abc");
    // A value of the wrong type is treated like a missing one, not converted to text.
    EXPECT_FALSE(key_from_config(R"({"web_api_key": 5})").has_value());
    EXPECT_FALSE(key_from_config("not json").has_value());

    // The built-in value is the 39-character web-client key (compared by size: never printed).
    auto builtin = resolve_web_api_key(std::nullopt);
    EXPECT_EQ(builtin.size(), 39u);
    // The build puts a youtube.json with the test key beside the test programs.
    EXPECT_TRUE(web_api_key() == kTestKey) << "the key in effect is not the test key";

    // The process id in the name keeps test programs running at the same time out of each other's
    // files.
    auto dir = std::filesystem::temp_directory_path() / ("qlr-yt-key-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto file = dir / std::string(kConfigFileName);
    {
        // The stream is a temporary that closes at the end of the statement, so the text is on
        // disk before it is read.
        std::ofstream(file) << R"({"web_api_key": "override-key"})";
    }
    EXPECT_EQ(resolve_web_api_key(file), "override-key");
    {
        // Opening the stream again empties the file, so nothing of the earlier setting is left.
        std::ofstream(file) << "broken";
    }
    // A broken or absent file falls back to the built-in value. Comparing inside EXPECT_TRUE keeps
    // that value out of the failure message.
    EXPECT_TRUE(resolve_web_api_key(file) == builtin);
    EXPECT_TRUE(resolve_web_api_key(dir / "absent.json") == builtin);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qlr::yt
