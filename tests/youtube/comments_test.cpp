// Comments and replies through the "next" API.

#include <gtest/gtest.h>

#include <algorithm>

#include "test_util.hpp"
#include "youtube/comments.hpp"

namespace qlr::yt {
namespace {

using namespace qlr::yt::testing;
using qlr::testing::YoutubeFake;

// The expected answers are compared as whole strings, so they pin key order, escaping and the raw
// ☺ as well as the values. Missing details stay as empty strings: the c3 row has nothing but an
// author and an id, yet keeps all its keys.
constexpr const char* kTopPage =
    R"({"items":[)"
    R"({"author":"@alice","authorThumb":"https://yt3.example/alice.jpg","text":"Nice \"song\"\n☺ \\o/","likes":"12",)"
    R"("published":"2 days ago","replyCount":"2","replyToken":"REPLIES-c1","commentId":"c1"},)"
    R"({"author":"@bob","authorThumb":"","text":"","likes":"","published":"","replyCount":"","replyToken":"","commentId":"c3"})"
    R"(],"nextPageToken":"COMMENTS-2","disabled":false,"total":"1,234"})";

constexpr const char* kNewestPage =
    R"({"items":[{"author":"@carol","authorThumb":"","text":"newest first","likes":"1","published":"","replyCount":"",)"
    R"("replyToken":"","commentId":"n1"}],"nextPageToken":"NEW-2","disabled":false,"total":"1.2"})";

// The second row needs the js delimiter, because its text holds )" after "edited", which would end
// a plain R"( literal early.
constexpr const char* kSecondPage =
    R"({"items":[)"
    R"({"author":"Old Author","authorThumb":"https://yt3.example/old.jpg","text":"old style","likes":"9.7K",)"
    R"js("published":"2 years ago (edited)","replyCount":"","replyToken":"","commentId":"r1"},)js"
    R"({"author":"","authorThumb":"","text":"bare renderer","likes":"","published":"","replyCount":"","replyToken":"","commentId":"r2"})"
    R"(],"nextPageToken":"COMMENTS-3","disabled":false,"total":""})";

constexpr const char* kDisabled = R"({"items":[],"nextPageToken":"","disabled":true,"total":""})";

// Gives each test a fake server with a small chain of answers: a watch answer leads to SECTION,
// whose sort menu leads to SORT-NEW, and further pages and replies are reached by their own
// tokens. gtest builds a new fixture for each test, so answers added or erased in one test don't
// reach another.
class CommentsTest : public ::testing::Test {
protected:
    // Must stay above env: members are initialised in declaration order, and env is built from
    // fake.base().
    YoutubeFake fake{kTestKey};
    Env env = env_for(fake.base());
    void SetUp() override {
        auto& next = fake.api["next"];
        next["vidwatch001"] = fixture("next_watch.json");
        next["vidcommoff1"] = fixture("next_watch_off.json");
        next["SECTION"] = fixture("comments_top.json");
        next["SORT-NEW"] = fixture("comments_new.json");
        next["COMMENTS-2"] = fixture("comments_page2.json");
        next["REPLIES-c1"] = fixture("replies.json");
        next["MORE-REPLIES"] = R"({"onResponseReceivedEndpoints": []})";
    }
    // Joins each logged request as "member=value", in log order. The log grows over the whole
    // test, so a second call's requests follow the first's.
    std::vector<std::string> asked() const {
        std::vector<std::string> out;
        for (const auto& s : fake.seen()) out.push_back(s.member + "=" + s.value);
        return out;
    }
};

// Traces how comments() reaches a page. With no token it asks for the video, then for the comment
// section found there; a sort index with an entry in that section's menu can cost a third request,
// as sort 1 does. A page token goes straight to "next" as a single request.
TEST_F(CommentsTest, RequestsBySortAndPage) {
    struct Case {
        const char* token;
        std::uint32_t sort;
        const char* answer;
        std::vector<std::string> asked;
    };
    const Case cases[] = {
        {"", 0, kTopPage, {"videoId=vidwatch001", "continuation=SECTION"}},
        {"", 1, kNewestPage, {"videoId=vidwatch001", "continuation=SECTION", "continuation=SORT-NEW"}},
        // A sort index beyond the menu keeps the section's own order and asks nothing more.
        {"", 2, kTopPage, {"videoId=vidwatch001", "continuation=SECTION"}},
        {"", 4000000000u, kTopPage, {"videoId=vidwatch001", "continuation=SECTION"}},
        // Later pages ignore the sort and carry no total.
        {"COMMENTS-2", 1, kSecondPage, {"continuation=COMMENTS-2"}},
    };
    for (const auto& c : cases) {
        YoutubeFake f(kTestKey);
        // Each case gets its own server with a copy of the fixture's answers, so f.seen() holds
        // that case's requests alone.
        f.api = fake.api;
        auto out = comments(env_for(f.base()), "vidwatch001", c.token, c.sort);
        ASSERT_TRUE(out.has_value()) << out.error().text;
        EXPECT_EQ(*out, c.answer) << c.token << " " << c.sort;
        std::vector<std::string> got;
        for (const auto& s : f.seen()) got.push_back(s.member + "=" + s.value);
        EXPECT_EQ(got, c.asked) << c.token << " " << c.sort;
        EXPECT_TRUE(f.problems().empty()) << f.problems().front();
    }
}

// Having no comments is an answer, not an error: the result has a value, with an empty list and
// disabled set to true.
TEST_F(CommentsTest, NoWayToTheCommentsIsDisabled) {
    // Comments turned off: the comment section holds a message and the only token is the related list's.
    auto off = comments(env, "vidcommoff1", "", 0);
    ASSERT_TRUE(off.has_value()) << off.error().text;
    EXPECT_EQ(*off, kDisabled);
    // The watch answer alone decides this; following the related list's token would show up here
    // as a second request.
    EXPECT_EQ(asked(), (std::vector<std::string>{"videoId=vidcommoff1"}));

    fake.api["next"]["vidnotoken1"] = R"({"contents": {"twoColumnWatchNextResults": {}}})";
    auto none = comments(env, "vidnotoken1", "", 1);
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(*none, kDisabled);
}

TEST_F(CommentsTest, WithoutACommentSectionTheLastOtherTokenIsTried) {
    // Three tokens stand in this answer. RELATED is left out because it lies under
    // secondaryResults, and of OTHER-1 and SECTION the later one is taken. The fake knows neither
    // OTHER-1 nor RELATED, so a wrong choice would end in a 404 error.
    fake.api["next"]["vidolder001"] =
        R"({"contents": {"a": {"continuationCommand": {"token": "OTHER-1"}}, "b": {"continuationCommand": {"token": "SECTION"}}},
            "secondaryResults": {"continuationCommand": {"token": "RELATED"}}})";
    auto out = comments(env, "vidolder001", "", 0);
    ASSERT_TRUE(out.has_value()) << out.error().text;
    EXPECT_EQ(*out, kTopPage);
    EXPECT_EQ(asked(), (std::vector<std::string>{"videoId=vidolder001", "continuation=SECTION"}));
}

TEST_F(CommentsTest, RepliesUseThePageTokenFirstAndCarryNoReplyToken) {
    auto first = comment_replies(env, "REPLIES-c1", "");
    ASSERT_TRUE(first.has_value()) << first.error().text;
    EXPECT_EQ(*first, R"({"items":[{"author":"@dave","authorThumb":"","text":"a reply","likes":"","published":"1 day ago",)"
                      R"("replyCount":"","replyToken":"","commentId":"c1.r1"}],"nextPageToken":"MORE-REPLIES",)"
                      R"("disabled":false,"total":""})");
    // Both tokens are given here, and the page token replaces the reply token instead of adding a
    // request.
    auto more = comment_replies(env, "REPLIES-c1", "MORE-REPLIES");
    ASSERT_TRUE(more.has_value());
    EXPECT_EQ(*more, R"({"items":[],"nextPageToken":"","disabled":false,"total":""})");
    EXPECT_EQ(asked(), (std::vector<std::string>{"continuation=REPLIES-c1", "continuation=MORE-REPLIES"}));
}

TEST_F(CommentsTest, AnyFailedRequestFailsTheCommand) {
    fake.api["next"].erase("SECTION");  // the fake answers 404 for an unknown token
    // The video request succeeds and the section request gets the 404. The first half's success
    // isn't passed on as an empty or disabled page.
    auto second = comments(env, "vidwatch001", "", 0);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().text, "YouTube comments HTTP 404 Not Found");

    fake.refuse["next"] = 403;
    auto replies = comment_replies(env, "REPLIES-c1", "");
    ASSERT_FALSE(replies.has_value());
    EXPECT_EQ(replies.error().text, "YouTube comments HTTP 403 Forbidden");
    auto reset = comments(env_for(fake.reset_base()), "vidwatch001", "", 0);
    ASSERT_FALSE(reset.has_value());
    // A dropped connection has no HTTP status, so the error takes the "network: " form; the test
    // leaves the rest of the text open.
    EXPECT_TRUE(reset.error().text.starts_with("network: "));
}

// comment_count_text() tells two empty outcomes apart: no header with a countText gives no value,
// while a countText without a readable number gives an empty string. In the "v.1,5." row the
// letter and both outer points go and the inner comma stays, which leaves "1,5". A simpleText that
// isn't a string, such as 3, gives way to runs.
TEST(CommentCount, KeepsDigitsCommasAndPoints) {
    struct Case {
        const char* json;
        const char* total;  // nullptr: no answer
    };
    const Case cases[] = {
        {R"({"commentsHeaderRenderer": {"countText": {"simpleText": "1,234 Comments"}}})", "1,234"},
        {R"({"commentsHeaderRenderer": {"countText": {"simpleText": "1.2K Comments"}}})", "1.2"},
        {R"({"commentsHeaderRenderer": {"countText": {"runs": [{"text": "7"}, {"text": " Comments"}]}}})", "7"},
        {R"({"commentsHeaderRenderer": {"countText": {"simpleText": 3, "runs": [{"text": "4"}]}}})", "4"},
        {R"({"commentsHeaderRenderer": {"countText": {"simpleText": "Comments"}}})", ""},
        {R"({"commentsHeaderRenderer": {"countText": "12"}})", ""},
        {R"({"commentsHeaderRenderer": {"countText": {"simpleText": "v.1,5."}}})", "1,5"},
        // A header without a count is passed over, and the search does not enter its object.
        {R"([{"commentsHeaderRenderer": {}, "x": {"commentsHeaderRenderer": {"countText": {"simpleText": "5"}}}},
             {"commentsHeaderRenderer": {"countText": {"simpleText": "8 Comments"}}}])", "8"},
        {R"({"nothing": []})", nullptr},
    };
    for (const auto& c : cases) {
        auto got = comment_count_text(parse(c.json));
        if (c.total) {
            ASSERT_TRUE(got.has_value()) << c.json;
            EXPECT_EQ(*got, c.total) << c.json;
        } else {
            EXPECT_FALSE(got.has_value()) << c.json;
        }
    }
}

TEST(CommentParsing, EntitiesWinOverRenderersAndDuplicateThreadsKeepTheFirstToken) {
    auto top = parse(fixture("comments_top.json"));
    // Keys are comment ids. A second thread for c1 doesn't replace its token, and c3, which
    // kTopPage shows without a reply token, has no entry.
    auto map = map_reply_tokens(top);
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map.at("c1"), "REPLIES-c1");
    // The renderer parser doesn't know about entities and reports what it finds; its caller has to
    // try parse_comment_entities() first.
    std::vector<CommentItem> renderers;
    parse_comment_renderers(top, renderers);
    ASSERT_EQ(renderers.size(), 1u);  // there is one, but the entities speak for this page
    // The position in this list is the sort index: 0 is SORT-TOP and 1 is SORT-NEW, so an index of
    // 2 or more has no token.
    EXPECT_EQ(collect_sort_tokens(top), (std::vector<std::string>{"SORT-TOP", "SORT-NEW"}));

    // The thread form is one comment; a renderer is not searched inside.
    auto nested = parse(R"({"commentThreadRenderer": {"comment": {"commentRenderer": {"authorText": {"simpleText": "A"},
                              "x": {"commentRenderer": {"authorText": {"simpleText": "B"}}}}}}})");
    std::vector<CommentItem> once;
    parse_comment_renderers(nested, once);
    // A is read through the thread, and B, inside A's own renderer, is skipped. Counting the
    // thread and its commentRenderer apart would list A twice.
    ASSERT_EQ(once.size(), 1u);
    EXPECT_EQ(once[0].author, "A");
}

// --- real captures ----------------------------------------------------------------------

TEST(CommentCaptures, FirstWatchAnswers) {
    QLR_CAPTURE(watch, "next-watch-1.json");
    auto w = capture_json(watch);
    auto token = first_comments_token(w);
    ASSERT_TRUE(token.has_value());
    EXPECT_EQ(*token, comment_section_token(w).value_or(""));
    const Json* section = find_key(w, "itemSectionRenderer");
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(collect_sort_tokens(w).size(), 2u);

    QLR_CAPTURE(off, "next-watch-comments-off-1.json");
    auto o = capture_json(off);
    EXPECT_FALSE(collect_continuations(o).empty());  // the related list's tokens are there
    EXPECT_FALSE(first_comments_token(o).has_value());
}

TEST(CommentCaptures, CommentPagesInBothLayouts) {
    struct Case {
        const char* name;
        size_t items;
        const char* total;
        size_t with_reply_token;
        bool next;
    };
    const Case cases[] = {
        {"next-comments-entity-1.json", 3, "7", 0, false},
        {"next-comments-entity-2.json", 20, "21,051", 18, true},
        {"next-comments-renderer-1.json", 20, "20,983", 0, true},
    };
    for (const auto& c : cases) {
        QLR_CAPTURE(text, c.name);
        auto a = capture_json(text);
        std::vector<CommentItem> items;
        // Entities go first and the renderers are a fallback for an empty result. Parsing both
        // without the check could list a comment twice on a page that has both forms.
        parse_comment_entities(a, map_reply_tokens(a), items);
        if (items.empty()) parse_comment_renderers(a, items);
        EXPECT_EQ(items.size(), c.items) << c.name;
        for (const auto& i : items) {
            EXPECT_FALSE(i.author.empty()) << c.name;
            EXPECT_FALSE(i.commentId.empty()) << c.name;
            EXPECT_FALSE(i.published.empty()) << c.name;
        }
        size_t tokens = std::ranges::count_if(items, [](const CommentItem& i) { return !i.replyToken.empty(); });
        EXPECT_EQ(tokens, c.with_reply_token) << c.name;
        EXPECT_EQ(comment_count_text(a).value_or("-"), c.total) << c.name;
        // Sort tokens are continuations too, so they are passed in to be left out of the search.
        // In the first row, a page with three comments and no more to load must give an empty
        // string, not a sort token.
        auto next = next_page_token(a, collect_sort_tokens(a));
        EXPECT_EQ(!next.empty(), c.next) << c.name;
        auto sorts = collect_sort_tokens(a);
        EXPECT_EQ(std::ranges::count(sorts, next), 0) << c.name;
    }
    QLR_CAPTURE(pinned, "next-comments-entity-2.json");
    std::vector<CommentItem> items;
    auto a = capture_json(pinned);
    parse_comment_entities(a, map_reply_tokens(a), items);
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items[0].author, "@kurzgesagt");
    EXPECT_EQ(items[0].likes, "9.8k");
    EXPECT_EQ(items[0].replyCount, "327");
    EXPECT_EQ(items[0].published, "4 years ago (edited)");
    EXPECT_FALSE(items[0].replyToken.empty());
}

TEST(CommentCaptures, ReplyPages) {
    // Both layouts must come out alike: ten replies, a token for more, and no total or reply
    // token. One registered token is enough, since replies are asked for without a video request
    // first.
    for (const char* name : {"next-replies-entity-1.json", "next-replies-renderer-1.json"}) {
        QLR_CAPTURE(text, name);
        YoutubeFake fake(kTestKey);
        fake.api["next"]["REPLY-TOKEN"] = text;
        auto out = comment_replies(env_for(fake.base()), "REPLY-TOKEN", "");
        ASSERT_TRUE(out.has_value()) << out.error().text;
        auto page = parse(*out);
        EXPECT_EQ(page["items"].size(), 10u) << name;
        for (const auto& i : page["items"]) EXPECT_EQ(i["replyToken"], "") << name;
        EXPECT_NE(page["nextPageToken"], "") << name;
        EXPECT_EQ(page["total"], "") << name;
    }
}

TEST(CommentCaptures, WholeFirstPageThroughTheFake) {
    QLR_CAPTURE(watch, "next-watch-1.json");
    QLR_CAPTURE(page, "next-comments-entity-1.json");
    YoutubeFake fake(kTestKey);
    auto token = first_comments_token(capture_json(watch));
    ASSERT_TRUE(token.has_value());
    fake.api["next"]["D00Au7k3i6o"] = watch;
    fake.api["next"][*token] = page;
    // The answer's sort tokens ask for the same page again.
    for (const auto& s : collect_sort_tokens(capture_json(page))) fake.api["next"][s] = page;
    auto env = env_for(fake.base());
    for (std::uint32_t sort : {0u, 1u}) {
        auto out = comments(env, "D00Au7k3i6o", "", sort);
        ASSERT_TRUE(out.has_value()) << out.error().text;
        auto p = parse(*out);
        EXPECT_EQ(p["items"].size(), 3u);
        EXPECT_EQ(p["total"], "7");
        EXPECT_EQ(p["disabled"], false);
        EXPECT_EQ(p["nextPageToken"], "");
    }
    EXPECT_EQ(fake.seen().size(), 5u);  // 2 for the default order, 3 with a sort
}

}  // namespace
}  // namespace qlr::yt
