// Playlist items (with the first page's attempts) and playlist details.

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <deque>

#include "core/text.hpp"
#include "test_util.hpp"
#include "youtube/playlist.hpp"

namespace qlr::yt {
namespace {

using namespace qlr::yt::testing;
using qlr::testing::YoutubeFake;

// A clock for tests: records each wait and runs the work when drained, at once.
class RecordingTimers final : public Timers {
public:
    std::vector<long long> waits;
    // Work is stored and not run here, so playlist_items() returns before its next attempt starts,
    // as it would with a real timer.
    void after(std::chrono::milliseconds delay, std::function<void()> fn) override {
        waits.push_back(delay.count());
        queue_.push_back(std::move(fn));
    }
    // Work may call after() again and add to the queue, so the loop runs until nothing is left.
    // Each function is moved out and popped before it runs, which keeps the queue consistent while
    // it grows.
    void drain() {
        while (!queue_.empty()) {
            auto fn = std::move(queue_.front());
            queue_.pop_front();
            fn();
        }
    }

private:
    std::deque<std::function<void()>> queue_;
};

struct Outcome {
    // Counted because the callback must run exactly once; result alone would hide a second call,
    // which just overwrites it.
    int calls = 0;
    std::optional<Result<std::string>> result;
};

// Turns the callback interface into a return value. The callback writes to the local o by
// reference, so drain() has to run every queued attempt before the function returns; a callback
// left over would write to a dead object. drain() does not clear timers.waits, so waits add up
// when a test shares one timers object.
Outcome run_items(const Env& env, std::string_view list, std::string_view token, RecordingTimers& timers) {
    Outcome o;
    playlist_items(env, list, token, timers, [&](Result<std::string> r) {
        ++o.calls;
        o.result = std::move(r);
    });
    timers.drain();
    return o;
}

// Each row has the same eight keys, and details that aren't known are empty strings. The last row
// has nothing but its id and is still listed.
constexpr const char* kItemsAnswer =
    R"({"items":[)"
    R"({"videoId":"plv00000001","title":"First","channel":"Uploader","channelThumb":"","thumb":"https://i.example/b.jpg",)"
    R"("published":"","views":"","length":"3:33"},)"
    R"({"videoId":"plv00000002","title":"Seconds only","channel":"","channelThumb":"","thumb":"","published":"","views":"","length":"1:02:03"},)"
    R"({"videoId":"plv00000003","title":"Zero","channel":"","channelThumb":"","thumb":"","published":"","views":"","length":""},)"
    R"({"videoId":"lck00000001","title":"Lockup video","channel":"Lockup Channel","channelThumb":"",)"
    R"("thumb":"https://i.example/lk.jpg","published":"2 years ago","views":"1.2M Views","length":"8:41"},)"
    R"({"videoId":"lck00000002","title":"","channel":"","channelThumb":"","thumb":"","published":"","views":"","length":""})"
    R"(],"nextPageToken":"ITEMS-2","title":"Mix Tape"})";

TEST(PlaylistItems, FirstPageRowsTokenAndTitle) {
    YoutubeFake fake(kTestKey);
    fake.playlists["PL a/b"] = fixture("playlist_page.html");
    RecordingTimers timers;
    auto o = run_items(env_for(fake.base()), "  PL a/b ", "", timers);
    ASSERT_EQ(o.calls, 1);
    ASSERT_TRUE(o.result->has_value()) << o.result->error().text;
    EXPECT_EQ(**o.result, kItemsAnswer);
    // The id is trimmed first and then percent-encoded, so the outer spaces vanish while the inner
    // space becomes %20 and the slash %2F.
    EXPECT_EQ(fake.seen().at(0).target, "/playlist?list=PL%20a%2Fb&hl=en");
    EXPECT_TRUE(timers.waits.empty());
    EXPECT_TRUE(fake.problems().empty()) << fake.problems().front();
}

TEST(PlaylistItems, PagesWithoutDataAreTriedThreeTimesWithGrowingWaits) {
    struct Case {
        int no_data;
        bool answered;
    };
    // A no_data of 2 is the last value that works: attempts one and two fail, with waits of 700
    // and 1400 ms, and the third gets the page. With 3 or 5 the third attempt is the end, and its
    // parse error is the result.
    for (auto c : {Case{0, true}, Case{1, true}, Case{2, true}, Case{3, false}, Case{5, false}}) {
        YoutubeFake fake(kTestKey);
        fake.playlists["PLx"] = fixture("playlist_page.html");
        fake.playlist_no_data = c.no_data;
        RecordingTimers timers;
        auto o = run_items(env_for(fake.base()), "PLx", "", timers);
        ASSERT_EQ(o.calls, 1) << c.no_data;
        std::vector<long long> expected_waits;
        // Three attempts have two gaps, hence the limit of 2. No wait follows the final failure.
        for (int i = 1; i <= std::min(c.no_data, 2); ++i) expected_waits.push_back(700LL * i);
        EXPECT_EQ(timers.waits, expected_waits) << c.no_data;
        EXPECT_EQ(fake.count("/playlist"), static_cast<size_t>(std::min(c.no_data + 1, 3))) << c.no_data;
        if (c.answered) {
            ASSERT_TRUE(o.result->has_value()) << o.result->error().text;
            EXPECT_EQ(**o.result, kItemsAnswer);
        } else {
            ASSERT_FALSE(o.result->has_value());
            EXPECT_EQ(o.result->error().text, "YouTube: could not parse playlist page");
        }
    }
}

// A retry is for a page that arrived without its data. When the request itself fails, the error
// goes to the callback at once and no wait is recorded.
TEST(PlaylistItems, TransportFailureIsNotRetried) {
    YoutubeFake fake(kTestKey);
    RecordingTimers timers;
    auto o = run_items(env_for(fake.reset_base()), "PLx", "", timers);
    ASSERT_EQ(o.calls, 1);
    ASSERT_FALSE(o.result->has_value());
    EXPECT_TRUE(o.result->error().text.starts_with("network: ")) << o.result->error().text;
    EXPECT_TRUE(timers.waits.empty());
}

TEST(PlaylistItems, WaitsRunOnAnIoContextTimer) {
    YoutubeFake fake(kTestKey);
    fake.playlists["PLx"] = fixture("playlist_page.html");
    fake.playlist_no_data = 1;
    asio::io_context io;
    AsioTimers timers(io);
    std::optional<Result<std::string>> out;
    // The Env made here is a temporary that is gone by the time io.run() starts the second
    // attempt, so playlist_items() has to hold on to what it needs by itself. The objects out and
    // timers do live long enough.
    playlist_items(env_for(fake.base()), "PLx", "", timers, [&](Result<std::string> r) { out = std::move(r); });
    EXPECT_FALSE(out.has_value());  // the second attempt waits for the timer
    // Runs until no work is left, which covers the timer's wait and the second attempt, so out is
    // set when it returns.
    io.run();
    ASSERT_TRUE(out.has_value());
    ASSERT_TRUE(out->has_value()) << out->error().text;
    EXPECT_EQ(fake.count("/playlist"), 2u);
}

// Mix lists whose page has no rows fall back to the video id inside the list id. The seed is what
// follows RD, RDAMVM, RDMM or RDEM, and it must be exactly 11 characters of the id set;
// RDabcdefghijk gives abcdefghijk. The other forms listed here are reported as an error.
TEST(PlaylistItems, MixListsWithoutRowsAnswerTheirSeed) {
    struct Case {
        const char* list;
        const char* seed;  // nullptr: the "empty or unavailable" text
    };
    const Case cases[] = {
        {"RDabcdefgh-_k", "abcdefgh-_k"},
        {"  RDabcdefghijk ", "abcdefghijk"},
        {"RDAMVMabcdefghijk", "abcdefghijk"},
        {"RDMMabcdefghijk", "abcdefghijk"},
        {"RDEMabcdefghijk", "abcdefghijk"},
        {"RDabcdefghij", nullptr},      // 10 characters
        {"RDabcdefghijkl", nullptr},    // 12 characters
        {"RDabcdefgh!jk", nullptr},     // a character outside the id set
        {"RDXXabcdefghijk", nullptr},   // 15 characters but no MM/EM form
        {"PLabcdefghijk", nullptr},
        {"UUabcdefghijk", nullptr},
    };
    YoutubeFake fake(kTestKey);
    // Stored under the trimmed id because that is the id the request carries; the row with outer
    // spaces would otherwise miss its page.
    for (const auto& c : cases) fake.playlists[std::string(trim_unicode(c.list))] = fixture("playlist_empty.html");
    auto env = env_for(fake.base());
    for (const auto& c : cases) {
        RecordingTimers timers;
        auto o = run_items(env, c.list, "", timers);
        ASSERT_TRUE(o.result.has_value());
        if (!c.seed) {
            ASSERT_FALSE(o.result->has_value()) << c.list;
            EXPECT_EQ(o.result->error().text,
                      "YouTube: playlist is empty or unavailable (auto Radio/Mix lists can't be opened as a playlist)");
            continue;
        }
        ASSERT_TRUE(o.result->has_value()) << c.list << ": " << o.result->error().text;
        std::string s = c.seed;
        // The single row is made from the seed alone: the id, and a thumbnail address built around
        // it. Title and channel stay empty, as the page gave no row to read them from.
        EXPECT_EQ(**o.result, R"({"items":[{"videoId":")" + s +
                                  R"(","title":"","channel":"","channelThumb":"","thumb":"https://i.ytimg.com/vi/)" + s +
                                  R"(/hqdefault.jpg","published":"","views":"","length":""}],"nextPageToken":"","title":""})");
    }
}

// A non-empty page token decides the path: the request goes to browse and the list id plays no
// part.
TEST(PlaylistItems, FurtherPagesComeFromBrowse) {
    YoutubeFake fake(kTestKey);
    fake.api["browse"]["ITEMS-2"] = fixture("browse_continuation.json");
    fake.api["browse"]["EMPTY"] = R"({"onResponseReceivedActions": []})";
    auto env = env_for(fake.base());
    RecordingTimers timers;
    auto o = run_items(env, "ignored", " ITEMS-2 ", timers);
    ASSERT_TRUE(o.result->has_value()) << o.result->error().text;
    EXPECT_EQ(**o.result, R"({"items":[{"videoId":"plv00000009","title":"Ninth","channel":"","channelThumb":"","thumb":"",)"
                          R"("published":"","views":"","length":"1:00"}],"nextPageToken":"ITEMS-3","title":""})");
    // This id would give a seed row on a first page without rows. On a further page an empty
    // answer just means the end, so the seed isn't added and there is no error.
    auto empty = run_items(env, "RDabcdefghijk", "EMPTY", timers);
    ASSERT_TRUE(empty.result->has_value());
    EXPECT_EQ(**empty.result, R"({"items":[],"nextPageToken":"","title":""})");

    fake.refuse["browse"] = 403;
    auto refused = run_items(env, "x", "ITEMS-2", timers);
    ASSERT_FALSE(refused.result->has_value());
    EXPECT_EQ(refused.result->error().text, "YouTube browse HTTP 403 Forbidden");
    // Covers all three calls, the refused one included: a browse failure doesn't fall back to the
    // playlist page.
    EXPECT_EQ(fake.count("/playlist"), 0u);
}

// Titles are tried in the order header, metadata, microformat. An empty header title is passed
// over, but a metadata title stops the search if it is a string, even an empty one; the number 5
// is no string, so F is taken.
TEST(PlaylistItems, TitlePrecedence) {
    struct Case {
        const char* data;
        const char* title;
    };
    const Case cases[] = {
        {R"({"header": {"playlistHeaderRenderer": {"title": {"runs": [{"text": "A"}, {"text": "B"}]}}},
             "metadata": {"playlistMetadataRenderer": {"title": "M"}}})", "AB"},
        {R"({"header": {"playlistHeaderRenderer": {"title": {"simpleText": ""}}},
             "metadata": {"playlistMetadataRenderer": {"title": "M"}},
             "microformat": {"microformatDataRenderer": {"title": "F"}}})", "M"},
        // An empty metadata title is taken and ends the search.
        {R"({"metadata": {"playlistMetadataRenderer": {"title": ""}},
             "microformat": {"microformatDataRenderer": {"title": "F"}}})", ""},
        {R"({"metadata": {"playlistMetadataRenderer": {"title": 5}},
             "microformat": {"microformatDataRenderer": {"title": "F"}}})", "F"},
        // Only direct members from the top count.
        {R"({"contents": {"metadata": {"playlistMetadataRenderer": {"title": "deep"}}}})", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(playlist_title(parse(c.data)), c.title) << c.data;
}

TEST(PlaylistItems, RowRules) {
    // Row a has a lengthText that is no duration, so lengthSeconds is used: 61 seconds give 1:01,
    // with the plus sign accepted. Rows b, c and d keep an empty length, for an exponent, a number
    // in place of a string, and 20 digits that overflow 64 bits. A row without a string id is
    // dropped, as are lockups that have no type or the playlist type. A row that was found isn't
    // searched inside, so "nested" is missing from the result.
    auto rows = collect_playlist_videos(parse(R"([
        {"playlistVideoRenderer": {"videoId": "a", "lengthText": {"simpleText": "LIVE"}, "lengthSeconds": "+61"}},
        {"playlistVideoRenderer": {"videoId": "b", "lengthSeconds": "1e3"}},
        {"playlistVideoRenderer": {"videoId": "c", "lengthSeconds": 61}},
        {"playlistVideoRenderer": {"videoId": "d", "lengthSeconds": "99999999999999999999"}},
        {"playlistVideoRenderer": {"videoId": 7}},
        {"lockupViewModel": {"contentId": "no-type"}},
        {"lockupViewModel": {"contentType": "LOCKUP_CONTENT_TYPE_PLAYLIST", "contentId": "PL"}},
        {"playlistVideoRenderer": {"videoId": "outer",
           "inner": {"playlistVideoRenderer": {"videoId": "nested"}}}}])"));
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& r : rows) got.emplace_back(r.videoId, r.length);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                       {"a", "1:01"}, {"b", ""}, {"c", ""}, {"d", ""}, {"outer", ""}}));
}

// Once playlistVideoListRenderer is there, its inside alone decides, even when that yields an
// empty string. Taking SECTIONS in the second case would offer a further page after the last item.
TEST(PlaylistNextToken, TheItemListsOwnTokenWins) {
    struct Case {
        const char* data;
        const char* token;
    };
    const Case cases[] = {
        // The token beside the list is for further page sections, not further items.
        {R"({"contents": [{"playlistVideoListRenderer": {"contents": [{"continuationCommand": {"token": "ITEMS"}}]}},
                          {"continuationCommand": {"token": "SECTIONS"}}]})", "ITEMS"},
        {R"({"contents": [{"playlistVideoListRenderer": {"contents": []}},
                          {"continuationCommand": {"token": "SECTIONS"}}]})", ""},
        // Without the list (a continuation answer), the last token of the whole answer.
        {R"({"a": {"continuationCommand": {"token": "A"}}, "b": {"continuationCommand": {"token": "B"}}})", "B"},
    };
    for (const auto& c : cases) EXPECT_EQ(playlist_next_token(parse(c.data)), c.token) << c.data;
}

// --- playlist details -------------------------------------------------------------------

TEST(PlaylistMeta, HeaderAndStatistics) {
    YoutubeFake fake(kTestKey);
    fake.playlists["PL a/b"] = fixture("playlist_meta.html");
    fake.playlists["nodata"] = "<html></html>";
    auto env = env_for(fake.base());
    auto out = playlist_meta(env, "PL a/b");
    ASSERT_TRUE(out.has_value()) << out.error().text;
    EXPECT_EQ(*out, R"({"channel":"Someone","channelAvatar":"https://yt3.example/av-l.jpg","videoCount":"45 videos",)"
                    R"("viewCount":"12,345 views","updated":"Updated yesterday"})");
    EXPECT_EQ(fake.seen().at(0).target, "/playlist?list=PL%20a%2Fb&hl=en");

    auto none = playlist_meta(env, "nodata");
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().text, "YouTube: could not parse playlist page");
    auto reset = playlist_meta(env_for(fake.reset_base()), "x");
    ASSERT_FALSE(reset.has_value());
    EXPECT_TRUE(reset.error().text.starts_with("network: "));
    EXPECT_TRUE(fake.problems().empty()) << fake.problems().front();
}

// Page data whose header texts are `texts` (in this order) and whose stats are `stats`.
Json meta_page(const std::vector<std::string>& texts, const std::vector<std::string>& stats, bool header = true) {
    // Json::array() makes an empty array where a default Json would be null, so a page without
    // texts or stats still has lists.
    Json parts = Json::array();
    for (const auto& t : texts) parts.push_back({{"text", {{"content", t}}}});
    Json rows = Json::array();
    // Each text gets a row of its own, in order. Json::array({p}) keeps the single part inside a
    // list.
    for (auto& p : parts) rows.push_back({{"metadataParts", Json::array({p})}});
    Json model = {{"metadata", {{"contentMetadataViewModel", {{"metadataRows", rows}}}}}};
    Json st = Json::array();
    for (const auto& s : stats) st.push_back({{"simpleText", s}});
    Json data = {{"sidebar", {{"stats", st}}}};
    if (header) {
        data["header"] = {{"pageHeaderViewModel", model}};
    } else {
        // The same model in a place that isn't a page header, which makes the reader scan the
        // whole page.
        data["contents"] = model;
    }
    return data;
}

// Header texts are read first, then the stats. Each text is offered to the rules in turn, the
// video rule before the views rule, and goes to the first one that matches and whose member is
// still empty. With "2 videos" taken, "3 videos · 9 views" passes the video rule and becomes the
// views. Stats can replace views and updates found in the header.
TEST(PlaylistMeta, RuleOrder) {
    struct Case {
        std::vector<std::string> texts, stats;
        const char *channel, *videos, *views, *updated;
    };
    const Case cases[] = {
        {{"by Someone", "45 videos", "1,234 views", "Updated 3 days ago"}, {}, "Someone", "45 videos", "1,234 views",
         "Updated 3 days ago"},
        // "No views" has no digit; the stats fill the count.
        {{"No views"}, {"12,345 views"}, "", "", "12,345 views", ""},
        // A stats count replaces the header's; a stats text beginning with "No" only counts for "updated".
        {{"1,000 views"}, {"2,000 views", "No views"}, "", "", "2,000 views", ""},
        {{}, {"No views, updated today"}, "", "", "", "No views, updated today"},
        // Lower-case "updated" without " ago" is not taken from the header, but is from the stats.
        {{"updated today"}, {}, "", "", "", ""},
        {{}, {"updated today"}, "", "", "", "updated today"},
        // The first matching rule ends the turn of a text.
        {{"2 videos · 1,234 views"}, {}, "", "2 videos · 1,234 views", "", ""},
        // A rule whose member is taken lets the next rule have the text.
        {{"2 videos", "3 videos · 9 views"}, {}, "", "2 videos", "3 videos · 9 views", ""},
        // Exactly "by " leaves the channel empty for a later text.
        {{"by ", "by Later"}, {}, "Later", "", "", ""},
        {{"Updated 1 day ago", "2 days ago"}, {"Last updated on 17 Sept 2025"}, "", "", "",
         "Last updated on 17 Sept 2025"},
    };
    for (const auto& c : cases) {
        auto m = read_playlist_meta(meta_page(c.texts, c.stats));
        SCOPED_TRACE(meta_page(c.texts, c.stats).dump());
        EXPECT_EQ(m.channel, c.channel);
        EXPECT_EQ(m.videoCount, c.videos);
        EXPECT_EQ(m.viewCount, c.views);
        EXPECT_EQ(m.updated, c.updated);
    }
    // Without a page header the whole page is scanned.
    auto whole = read_playlist_meta(meta_page({"by Whole", "9 videos"}, {}, false));
    EXPECT_EQ(whole.channel, "Whole");
    EXPECT_EQ(whole.videoCount, "9 videos");
}

// --- real captures ----------------------------------------------------------------------

TEST(PlaylistCaptures, OldPlaylistPagesHtml) {
    struct Case {
        const char* name;
        size_t rows;
        const char *videos, *views, *updated;
    };
    // The 2021 layout has no header texts: the video count lives only in the stats, which
    // speak for views and updates alone.
    const Case cases[] = {{"playlist-page-1.html", 13, "", "1 view", "Updated yesterday"},
                          {"playlist-page-2.html", 7, "", "", "Updated 2 days ago"}};
    for (const auto& c : cases) {
        QLR_CAPTURE(page, c.name);
        auto data = extract_page_json(page, "ytInitialData");
        ASSERT_TRUE(data.has_value());
        auto rows = collect_playlist_videos(*data);
        EXPECT_EQ(rows.size(), c.rows) << c.name;
        for (const auto& r : rows) {
            EXPECT_TRUE(is_duration(r.length)) << c.name << " " << r.videoId;
            EXPECT_FALSE(r.title.empty());
            EXPECT_FALSE(r.channel.empty());
        }
        EXPECT_EQ(playlist_next_token(*data), "") << c.name;
        auto m = read_playlist_meta(*data);
        EXPECT_EQ(m.videoCount, c.videos) << c.name;
        EXPECT_EQ(m.viewCount, c.views) << c.name;
        EXPECT_EQ(m.updated, c.updated) << c.name;
    }
    // The optional is read without a check because the loop above has already asserted that this
    // capture yields data.
    QLR_CAPTURE(page, "playlist-page-1.html");
    EXPECT_EQ(playlist_title(*extract_page_json(page, "ytInitialData")), "Mood");
}

// This answer has 100 rows of a list of 150 videos, so a token for the rest must be found. The
// generic next_page_token() takes the last token of the answer, which isn't the list's own;
// playlist_next_token() has to look inside the list first.
TEST(PlaylistCaptures, BrowseFirstPage2024TakesTheItemListToken) {
    QLR_CAPTURE(text, "playlist-browse-1.json");
    auto data = capture_json(text);
    auto rows = collect_playlist_videos(data);
    EXPECT_EQ(rows.size(), 100u);
    const Json* list = find_key(data, "playlistVideoListRenderer");
    ASSERT_NE(list, nullptr);
    auto inside = collect_continuations(*list);
    ASSERT_EQ(inside.size(), 1u);
    EXPECT_EQ(playlist_next_token(data), inside.front());
    EXPECT_NE(next_page_token(data, {}), inside.front());  // the last token stands beside the list
    EXPECT_FALSE(playlist_title(data).empty());

    auto m = read_playlist_meta(data);
    EXPECT_EQ(m.channel, "Redlist - Chart Playlists");
    EXPECT_EQ(m.videoCount, "150 videos");
    EXPECT_EQ(m.viewCount, "140,848 views");
    EXPECT_EQ(m.updated, "Updated 3 days ago");
    EXPECT_TRUE(m.channelAvatar.starts_with("https://")) << m.channelAvatar;
}

// An empty token is the sign that the list is complete. The cases show it for 17 rows and for a
// continuation of 50, so the row count by itself says nothing about whether more follows.
TEST(PlaylistCaptures, CompleteListsOfferNoFurtherPage) {
    struct Case {
        const char* name;
        size_t rows;
    };
    for (auto c : {Case{"playlist-browse-2.json", 17}, Case{"browse-playlist-items-1.json", 17},
                   Case{"browse-continuation-1.json", 50}}) {
        QLR_CAPTURE(text, c.name);
        auto data = capture_json(text);
        EXPECT_EQ(collect_playlist_videos(data).size(), c.rows) << c.name;
        EXPECT_EQ(playlist_next_token(data), "") << c.name;
    }
    QLR_CAPTURE(text, "playlist-browse-2.json");
    auto data = capture_json(text);
    EXPECT_FALSE(playlist_title(data).empty());
}

TEST(PlaylistCaptures, HeaderOnlyAnswerForDetails) {
    QLR_CAPTURE(text, "playlist-header-1.json");
    // Here the details come from a JSON answer, not from page data cut out of HTML; the reader
    // takes the same Json either way.
    auto m = read_playlist_meta(capture_json(text));
    EXPECT_EQ(m.channel, "Audio Lounge Music");
    EXPECT_EQ(m.videoCount, "17 videos");
    EXPECT_EQ(m.viewCount, "14,296 views");
    EXPECT_EQ(m.updated, "Last updated on 17 Sept 2025");
    EXPECT_TRUE(m.channelAvatar.starts_with("https://")) << m.channelAvatar;
}

}  // namespace
}  // namespace qlr::yt
