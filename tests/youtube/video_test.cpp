// Video details from the watch page.

#include <gtest/gtest.h>

#include "test_util.hpp"
#include "youtube/video.hpp"

namespace qlr::yt {
namespace {

using namespace qlr::yt::testing;
using qlr::testing::YoutubeFake;

// Runs a saved page through fetch, extraction and JSON output. The fake serves the page under the
// id, so the id passed to video_meta has to match the key in watches.
TEST(VideoMeta, WatchPageAnswer) {
    YoutubeFake fake(kTestKey);
    fake.watches["abcdefghijk"] = fixture("watch_page.html");
    auto out = video_meta(env_for(fake.base()), "abcdefghijk");
    ASSERT_TRUE(out.has_value()) << out.error().text;
    // Compared as one string, so key order and escaping are pinned too. The raw literals hold JSON
    // escapes as two characters (\n, \", \\), while ✓ passes through unescaped. Views and likes
    // are grouped texts; length is a bare number.
    EXPECT_EQ(*out, R"({"published":"2024. 08. 14","views":"1,234,567","description":"Line 1\nLine 2 {braces} \\ end ✓",)"
                    R"("title":"Title \"quoted\"","channel":"Artist","thumb":"https://i.example/maxres.jpg",)"
                    R"("likes":"43,864","length":213})");
    EXPECT_EQ(fake.seen().at(0).target, "/watch?v=abcdefghijk&hl=en");
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(fake.problems().empty()) << fake.problems().front();
}

TEST(VideoMeta, OnlyWellFormedIdsReachTheAddress) {
    YoutubeFake fake(kTestKey);
    auto env = env_for(fake.base());
    // Length and alphabet are tested apart: "abc", "" and the 12-character entries miss the
    // required 11, while the entries with a space, a slash or a percent sign have 11 characters
    // and fail on that one character.
    for (const char* bad : {"abc", "abcdefghij&x", "abcdefghi j", "abcdefgh/ij", "", "abcdefghijkl", "abcdefghij%"}) {
        auto r = video_meta(env, bad);
        ASSERT_FALSE(r.has_value()) << bad;
        EXPECT_EQ(r.error().text, std::string("YouTube: invalid video id: ") + bad);
    }
    // Rejection has to come before any request, since the id becomes part of the query string and
    // an & would start another parameter.
    EXPECT_TRUE(fake.seen().empty());
    // Dash and underscore are legal in an id, as are digits and both letter cases.
    EXPECT_TRUE(is_video_id("a-b_C9dEfGh"));
}

TEST(VideoMeta, FailureTexts) {
    YoutubeFake fake(kTestKey);
    // The key itself is a valid 11-character id, so the call gets past the id check and fails on
    // the page content.
    fake.watches["consentpage"] = "<html>Before you continue</html>";
    auto env = env_for(fake.base());
    auto none = video_meta(env, "consentpage");
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().text, "YouTube: could not parse watch page");
    // A valid id again, so the error must come from the connection. Only the prefix is pinned,
    // leaving the rest of the message free.
    auto reset = video_meta(env_for(fake.reset_base()), "abcdefghijk");
    ASSERT_FALSE(reset.has_value());
    EXPECT_TRUE(reset.error().text.starts_with("network: "));
}

TEST(VideoMeta, ErrorStatusPageWithAPlayerResponseIsRead) {
    YoutubeFake fake(kTestKey);
    fake.watches["statuspage1"] = as_page(R"({"videoDetails": {"title": "still read"}})", "ytInitialPlayerResponse");
    // The HTTP status does not decide the outcome: a 404 whose body carries a player response
    // still yields details.
    fake.page_status["watch"] = 404;
    auto env = env_for(fake.base());
    auto out = video_meta(env, "statuspage1");
    ASSERT_TRUE(out.has_value());
    EXPECT_NE(out->find(R"("title":"still read")"), std::string::npos);
}

TEST(VideoMeta, DottedDates) {
    const std::pair<const char*, const char*> cases[] = {
        {"2024-08-14", "2024. 08. 14"},
        {"2024-08-14T07:00:00-07:00", "2024. 08. 14"},
        {"20240814", "20240814"},
        {"Aug 14, 2024", "Aug 14, 2024"},
        {"", ""},
        {"2024-08", "2024-08"},
        {"1-2-3", "1. 2. 3"},
        {"2024-081401", "2024-081401"},  // the 10-byte cut has two parts: the whole text comes back
        {"2024-0814-", "2024. 0814. "},
        {"2024-08-1한", "2024. 08. 1한"},  // byte 10 is inside a character: the whole text is split
    };
    // The first 10 bytes are split at dashes, and exactly three parts are joined with ". ". The
    // cut drops the time and zone of "2024-08-14T07:00:00-07:00", whose last dash would otherwise
    // make a fourth part. Parts are not checked for digits or width, so "1-2-3" becomes "1. 2. 3";
    // with any other number of parts the input comes back unchanged.
    for (auto [in, out] : cases) EXPECT_EQ(format_dotted_date(in), out) << in;
}

TEST(VideoMeta, GroupThousands) {
    const std::pair<const char*, const char*> cases[] = {
        {"1234567", "1,234,567"}, {"1000", "1,000"}, {"999", "999"}, {"0012", "0,012"},
        {"1.2M", "1.2M"},         {"12 34", "12 34"}, {"", ""},      {"100000", "100,000"}};
    // Grouping works on the text, not on a parsed number: "0012" keeps its zeros and becomes
    // "0,012". One non-digit leaves the whole input as it was.
    for (auto [in, out] : cases) EXPECT_EQ(group_thousands(in), out) << in;
}

TEST(VideoMeta, FieldRules) {
    struct Case {
        const char* response;
        const char* page;
        // Fields a row does not name keep VideoMeta's defaults, so a row also catches a value
        // landing in another compared field.
        VideoMeta expected;
    };
    // The length 18446744073709551616 is 2^64, one more than an unsigned 64-bit integer holds, and
    // gives 0 instead of wrapping. In the last row "likeCount": "99" is passed over because of the
    // space after the colon; the next match, "1234x", keeps its digits 1234 and is grouped to
    // "1,234".
    const Case cases[] = {
        // publishDate present but not a text: "" although uploadDate is one.
        {R"({"microformat": {"playerMicroformatRenderer": {"publishDate": 5, "uploadDate": "2020-01-02"}}})", "",
         {.published = ""}},
        {R"({"microformat": {"playerMicroformatRenderer": {"uploadDate": "2020-01-02"}}})", "", {.published = "2020. 01. 02"}},
        // Views fall back to the microformat's.
        {R"({"videoDetails": {"viewCount": 5}, "microformat": {"playerMicroformatRenderer": {"viewCount": "5000"}}})", "",
         {.views = "5,000"}},
        // An empty title in the details is the title.
        {R"({"videoDetails": {"title": ""}, "microformat": {"playerMicroformatRenderer": {"title": {"simpleText": "M"}}}})",
         "", {.title = ""}},
        {R"({"microformat": {"playerMicroformatRenderer": {"title": {"simpleText": "M"}}}})", "", {.title = "M"}},
        {R"({"videoDetails": {"title": 1}, "microformat": {"playerMicroformatRenderer": {"title": {"runs": [{"text": "R1"}, {"text": "R2"}]}}}})",
         "", {.title = "R1"}},
        {R"({"videoDetails": {"thumbnail": {"thumbnails": []}}})", "", {}},
        // Length: one plus sign allowed; anything else is 0.
        {R"({"videoDetails": {"lengthSeconds": "+213"}})", "", {.length = 213}},
        {R"({"videoDetails": {"lengthSeconds": "-5"}})", "", {}},
        {R"({"videoDetails": {"lengthSeconds": "21.5"}})", "", {}},
        {R"({"videoDetails": {"lengthSeconds": ""}})", "", {}},
        {R"({"videoDetails": {"lengthSeconds": "18446744073709551616"}})", "", {}},
        {R"({"videoDetails": {"lengthSeconds": 213}})", "", {}},
        // Likes: the first "likeCount" text value decides, even when it holds no digits.
        {R"({})", R"(x "likeCount":"abc" y "likeCount":"123")", {}},
        {R"({})", R"("likeCount": "99" then "likeCount":"1234x")", {.likes = "1,234"}},
    };
    for (const auto& c : cases) {
        auto r = parse(c.response);
        auto m = read_video_meta(&r, c.page);
        SCOPED_TRACE(c.response);
        EXPECT_EQ(m.published, c.expected.published);
        EXPECT_EQ(m.views, c.expected.views);
        EXPECT_EQ(m.title, c.expected.title);
        EXPECT_EQ(m.thumb, c.expected.thumb);
        EXPECT_EQ(m.likes, c.expected.likes);
        EXPECT_EQ(m.length, c.expected.length);
    }
    // Without a player response object the like count is still searched.
    auto m = read_video_meta(nullptr, R"("likeCount":"7")");
    // Likes come from the page text alone, so a null response loses only the fields read from the
    // object, and length stays 0.
    EXPECT_EQ(m.likes, "7");
    EXPECT_EQ(m.length, 0u);
}

TEST(VideoCaptures, RealWatchPageAndPlayerResponses) {
    QLR_CAPTURE(page, "watch-page-1.html");
    auto r = extract_page_json(page, "ytInitialPlayerResponse");
    // Must stop the test here, because r is dereferenced on the next line.
    ASSERT_TRUE(r.has_value());
    auto m = read_video_meta(&*r, page);
    EXPECT_EQ(m.published, "2018. 08. 02");
    EXPECT_EQ(m.views, "1,856,109");
    EXPECT_EQ(m.likes, "43,864");
    EXPECT_EQ(m.length, 316u);
    EXPECT_FALSE(m.title.empty());
    EXPECT_FALSE(m.channel.empty());
    EXPECT_TRUE(m.thumb.starts_with("https://")) << m.thumb;

    QLR_CAPTURE(api, "watch-player-response-2.json");
    auto r2 = capture_json(api);
    // The JSON text stands in for the page, so the like search runs over the response itself and
    // is expected to find no count.
    auto m2 = read_video_meta(&r2, api);
    EXPECT_EQ(m2.published, "2012. 05. 21");
    EXPECT_EQ(m2.views, "14,324,584");
    EXPECT_EQ(m2.length, 283u);
    EXPECT_EQ(m2.likes, "");
    EXPECT_EQ(m2.description, "");

    // Both captures must end in the same parse error as a page without a player response. No
    // page_status is set, so the body alone has to cause it, and each name gets its own fake.
    for (const char* name : {"watch-page-consent-1.html", "watch-page-429-1.html"}) {
        QLR_CAPTURE(blocked, name);
        YoutubeFake fake(kTestKey);
        fake.watches["abcdefghijk"] = blocked;
        auto out = video_meta(env_for(fake.base()), "abcdefghijk");
        ASSERT_FALSE(out.has_value()) << name;
        EXPECT_EQ(out.error().text, "YouTube: could not parse watch page");
    }
}

}  // namespace
}  // namespace qlr::yt
