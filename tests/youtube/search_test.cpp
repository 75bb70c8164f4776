// Video and playlist search against the fake site, hand-written pages and the real captures.

#include <gtest/gtest.h>

#include <algorithm>

#include "test_util.hpp"
#include "youtube/search.hpp"

namespace qlr::yt {
namespace {

using namespace qlr::yt::testing;
using qlr::testing::YoutubeFake;

constexpr const char* kSearchAnswer =
    R"({"items":[)"
    R"({"videoId":"aaa00000001","title":"sorted first\u0001ctl","channel":"","channelThumb":"","thumb":"","published":"","views":"","length":""},)"
    R"({"videoId":"vid00000001","title":"Say \"hi\" back\\slash\ttab {}","channel":"첫 채널",)"
    R"("channelThumb":"https://yt3.example/c-l.jpg","thumb":"https://i.example/v1-l.jpg","published":"3 days ago",)"
    R"("views":"1,234 views","length":"4:05"},)"
    R"({"videoId":"vid00000002","title":"Live now","channel":"Byline Only","channelThumb":"","thumb":"","published":"",)"
    R"("views":"12 watching","length":""},)"
    R"({"videoId":"","title":"empty id","channel":"","channelThumb":"","thumb":"","published":"","views":"","length":""},)"
    R"({"videoId":"shelf000001","title":"Shelf row","channel":"","channelThumb":"","thumb":"","published":"","views":"","length":"1:02:03"},)"
    R"({"videoId":"zzz00000001","title":"sorted last","channel":"","channelThumb":"","thumb":"","published":"","views":"","length":""})"
    R"(],"nextPageToken":"PAGE-2"})";

// Fields that a row lacks are expected as empty strings, so each row carries the same six members
// in one order.
constexpr const char* kPlaylistAnswer =
    R"({"items":[)"
    R"({"listId":"PLrenderer1","title":"Renderer list","channel":"Owner","thumb":"https://i.example/p1-l.jpg","videoCount":"21 videos","updated":""},)"
    R"({"listId":"PLcountonly","title":"Count only","channel":"","thumb":"https://i.example/p2.jpg","videoCount":"12 videos","updated":""},)"
    R"({"listId":"PLpair00001","title":"Renderer of a pair","channel":"","thumb":"","videoCount":"","updated":""},)"
    R"({"listId":"PLpair00002","title":"Lockup of a pair","channel":"","thumb":"","videoCount":"","updated":""},)"
    R"({"listId":"PLlockup001","title":"Lockup list","channel":"Lockup Owner","thumb":"https://i.example/l-l.jpg","videoCount":"102 videos","updated":"Updated 3 days ago"})"
    R"(],"nextPageToken":"PL-PAGE-2"})";

// The blank page token counts as none, which sends the call to the results page and not to the
// search API.
TEST(SearchVideos, FirstPageIsScrapedWithTheEncodedTrimmedQuery) {
    YoutubeFake fake(kTestKey);
    fake.results["a b한"] = fixture("search_results.html");
    auto env = env_for(fake.base());

    // Only the ends are trimmed: the blank inside stays and is encoded as %20, and 한 becomes its
    // three UTF-8 bytes, %ED%95%9C.
    auto out = search_videos(env, " \ta b한 \n", "   ");
    ASSERT_TRUE(out.has_value()) << out.error().text;
    // Comparing text and not parsed JSON also pins the member order and the escaping.
    EXPECT_EQ(*out, kSearchAnswer);
    auto seen = fake.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/results?search_query=a%20b%ED%95%9C&hl=en");
    // The message is built only when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(fake.problems().empty()) << fake.problems().front();
}

TEST(SearchVideos, RowsFollowKeyOrderNotTheOrderWritten) {
    auto data = extract_page_json(fixture("search_results.html"), "ytInitialData");
    ASSERT_TRUE(data.has_value());
    std::vector<std::string> ids;
    // A row with an empty videoId is passed on by the collector, which is why the expected list
    // has an empty entry.
    for (const auto& v : collect_search_videos(*data)) ids.push_back(v.videoId);
    // Written order puts "zzLast" and "aaFirst" after the results; key order puts aaFirst first.
    EXPECT_EQ(ids, (std::vector<std::string>{"aaa00000001", "vid00000001", "vid00000002", "", "shelf000001",
                                             "zzz00000001"}));
}

TEST(SearchVideos, FurtherPagesUseTheTokenAndIgnoreTheQuery) {
    YoutubeFake fake(kTestKey);
    // The fake looks up API answers by endpoint and token, so a token sent with its blanks would
    // miss this entry.
    fake.api["search"]["PAGE-2"] = fixture("search_continuation.json");
    auto env = env_for(fake.base());
    auto a = search_videos(env, "first query", " PAGE-2 ");
    // With a token the query may even be empty; both calls must give the same text.
    auto b = search_videos(env, "", "PAGE-2");
    ASSERT_TRUE(a.has_value()) << a.error().text;
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(*a, R"({"items":[{"videoId":"next0000001","title":"Page two","channel":"Chan","channelThumb":"",)"
                  R"("thumb":"","published":"","views":"","length":"12:34"}],"nextPageToken":"PAGE-3"})");
    EXPECT_EQ(fake.count("/results"), 0u);
    EXPECT_TRUE(fake.problems().empty()) << fake.problems().front();
}

TEST(SearchVideos, FailureTexts) {
    YoutubeFake fake(kTestKey);
    fake.results["nothing"] = "<html>no data</html>";
    // This body does not matter, since the refusal set below is answered in its place.
    fake.results["refused"] = "unused";
    auto env = env_for(fake.base());

    auto no_data = search_videos(env, "nothing", "");
    ASSERT_FALSE(no_data.has_value());
    EXPECT_EQ(no_data.error().text, "YouTube: could not parse results page");

    // The page's status is not looked at: a refusal without data ends in the parse text.
    fake.refuse["results"] = 403;
    auto refused = search_videos(env, "refused", "");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text, "YouTube: could not parse results page");

    // Unlike the page, an API call reports its status, with the endpoint's name in front.
    fake.refuse["search"] = 429;
    auto api = search_videos(env, "q", "TOKEN");
    ASSERT_FALSE(api.has_value());
    EXPECT_EQ(api.error().text, "YouTube search HTTP 429 Too Many Requests");

    auto reset = search_videos(env_for(fake.reset_base()), "q", "");
    ASSERT_FALSE(reset.has_value());
    // Only the prefix is pinned; the transport's wording after it is left open.
    EXPECT_TRUE(reset.error().text.starts_with("network: ")) << reset.error().text;
}

TEST(SearchPlaylists, RenderersAndPlaylistLockups) {
    YoutubeFake fake(kTestKey);
    fake.playlist_results["mix"] = fixture("playlist_results.html");
    auto env = env_for(fake.base());
    auto out = search_playlists(env, "mix", "");
    ASSERT_TRUE(out.has_value()) << out.error().text;
    EXPECT_EQ(*out, kPlaylistAnswer);
    // The sp parameter sets this request apart from a video search; each "=" at its end is sent as
    // %3D.
    EXPECT_EQ(fake.seen().at(0).target, "/results?search_query=mix&sp=EgIQAw%3D%3D&hl=en");
    EXPECT_TRUE(fake.problems().empty()) << fake.problems().front();

    // A page without data gets its own wording here, different from the one for videos.
    fake.playlist_results["none"] = "<html></html>";
    auto none = search_playlists(env, "none", "");
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().text, "YouTube: could not parse playlist results");
}

TEST(SearchNextToken, FilterChipTokensAreNoPage) {
    // In key order "header" (with the chips) follows "contents", so its chip token is the last one.
    auto data = extract_page_json(fixture("search_results.html"), "ytInitialData");
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(next_page_token(*data, {}), "CHIP-VIDEOS");
    EXPECT_EQ(search_next_token(*data), "PAGE-2");
    // When the only token sits in a chip there is no further page, so the answer is empty and not
    // that token.
    EXPECT_EQ(search_next_token(parse(R"({"chipCloudChipRenderer": {"continuationCommand": {"token": "C"}}})")), "");
}

// --- real captures ----------------------------------------------------------------------

// The token of the results list itself: the continuation item among the primary contents.
std::string primary_token(const Json& data) {
    // Looking below primaryContents keeps tokens from the rest of the page out of reach; a tree
    // without that key gives an empty string.
    const Json* list = find_key(data, "primaryContents");
    return list ? next_page_token(*list, {}) : std::string();
}

TEST(SearchCaptures, CurrentFirstPageAnswersThePageTokenNotAChip) {
    QLR_CAPTURE(text, "search-first-1.json");
    auto data = capture_json(text);
    auto rows = collect_search_videos(data);
    EXPECT_EQ(rows.size(), 30u);
    for (const auto& r : rows) {
        EXPECT_EQ(r.videoId.size(), 11u);
        EXPECT_FALSE(r.title.empty()) << r.videoId;
        EXPECT_FALSE(r.channel.empty()) << r.videoId;
        EXPECT_FALSE(r.thumb.empty()) << r.videoId;
        // This holds because no row of the capture is live: a live row has an empty length, which
        // is no duration.
        EXPECT_TRUE(is_duration(r.length)) << r.videoId << " " << r.length;
    }
    auto token = search_next_token(data);
    EXPECT_FALSE(token.empty());
    // primary_token reaches the same token by its place in the tree, so this check does not depend
    // on how chips are filtered.
    EXPECT_EQ(token, primary_token(data));
    EXPECT_NE(token, next_page_token(data, {}));  // the plain last token is a filter chip's
}

TEST(SearchCaptures, ContinuationPages) {
    QLR_CAPTURE(text, "search-continuation-1.json");
    auto data = capture_json(text);
    auto rows = collect_search_videos(data);
    EXPECT_EQ(rows.size(), 24u);
    // With one token in all there is no chip to pass over, so the last token must be the page
    // token.
    EXPECT_EQ(collect_continuations(data).size(), 1u);
    EXPECT_EQ(search_next_token(data), collect_continuations(data).back());
}

TEST(SearchCaptures, OldResultsPageHtml) {
    QLR_CAPTURE(page, "search-page-1.html");
    auto data = extract_page_json(page, "ytInitialData");
    ASSERT_TRUE(data.has_value());
    auto rows = collect_search_videos(*data);
    EXPECT_EQ(rows.size(), 13u);
    // One row of this capture has no date; it must stay in the list with an empty field.
    size_t without_date = std::ranges::count_if(rows, [](const VideoItem& v) { return v.published.empty(); });
    EXPECT_EQ(without_date, 1u);
    auto lists = collect_playlists(*data);
    EXPECT_EQ(lists.size(), 6u);  // the mix's radio renderer is no playlist row
    for (const auto& p : lists) {
        EXPECT_TRUE(p.listId.starts_with("PL")) << p.listId;
        EXPECT_TRUE(p.videoCount.ends_with(" videos")) << p.videoCount;
        EXPECT_FALSE(p.thumb.empty());
    }
    EXPECT_FALSE(search_next_token(*data).empty());

    QLR_CAPTURE(empty, "search-page-empty-1.html");
    auto none = extract_page_json(empty, "ytInitialData");
    // A search without results is still a readable page: data is found, and only the rows and the
    // token are empty.
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(collect_search_videos(*none).empty());
    EXPECT_EQ(search_next_token(*none), "");
}

TEST(SearchCaptures, PlaylistSearchPagesInBothForms) {
    struct Case {
        const char* name;
        size_t rows;
    };
    // Each count belongs to one saved page and has to change together with that file.
    const Case cases[] = {{"search-playlists-first-1.json", 19},        {"search-playlists-continuation-1.json", 24},
                          {"search-playlists-first-2.json", 20},        {"search-playlists-continuation-2.json", 20},
                          {"search-playlists-first-3.json", 20}};
    for (const auto& c : cases) {
        // The macro declares its variables in the loop body, so each round has fresh ones; a
        // missing capture ends the test and not just the round.
        QLR_CAPTURE(text, c.name);
        auto data = capture_json(text);
        auto rows = collect_playlists(data);
        EXPECT_EQ(rows.size(), c.rows) << c.name;
        for (const auto& p : rows) {
            EXPECT_FALSE(p.listId.empty()) << c.name;
            EXPECT_FALSE(p.title.empty()) << c.name << " " << p.listId;
            EXPECT_FALSE(p.channel.empty()) << c.name << " " << p.listId;
            EXPECT_FALSE(p.thumb.empty()) << c.name << " " << p.listId;
            // A digit anywhere is enough, so the wording around the number is left open.
            EXPECT_NE(p.videoCount.find_first_of("0123456789"), std::string::npos) << c.name << " " << p.videoCount;
        }
        // In these captures the last token is no chip's, so the filtered reader and the plain list
        // agree.
        EXPECT_EQ(search_next_token(data), collect_continuations(data).back()) << c.name;
    }
}

TEST(SearchCaptures, LockupUpdateLines) {
    QLR_CAPTURE(text, "search-playlists-first-1.json");
    auto rows = collect_playlists(capture_json(text));
    size_t updated = 0;
    for (const auto& p : rows) {
        // The update line is optional, so a row without one is passed over and not failed.
        if (p.updated.empty()) continue;
        ++updated;
        EXPECT_TRUE(p.updated.starts_with("Updated") || p.updated.find(" ago") != std::string::npos) << p.updated;
    }
    // Without this check the test would also pass if the line were lost from every row.
    EXPECT_GT(updated, 0u);
}

}  // namespace
}  // namespace qlr::yt
