// The seven commands as the dispatcher runs them: argument reading, answers, and error texts
// that never carry the web-client key. The key in effect is the test key, from the youtube.json
// that the build puts beside this program.

#include <gtest/gtest.h>

#include "lib/dispatch.hpp"
#include "lib/runtime.hpp"
#include "support/dispatch.hpp"
#include "support/services.hpp"
#include "test_util.hpp"
#include "youtube/settings.hpp"

namespace qlr {
namespace {

using namespace qlr::yt::testing;
using qlr::testing::YoutubeFake;

// One fake for the whole program: the endpoint table is read once.
YoutubeFake& site() {
    static YoutubeFake* fake = [] {
        auto* f = new YoutubeFake(yt::web_api_key());
        static const test::Endpoints endpoints(nlohmann::json{{"youtube", f->base()}});
        return f;
    }();
    return *fake;
}

struct Outcome {
    std::optional<std::string> value, error;
};

Outcome run(std::string_view name, const nlohmann::json& args) {
    site();
    const Command* cmd = find_command(name);
    EXPECT_NE(cmd, nullptr) << name;
    if (!cmd) return {};
    EXPECT_EQ(cmd->kind, CommandKind::Async) << name;
    auto reply = std::make_shared<test::Capture>();
    test::InlineApp app;
    run_command(*cmd, app, Invocation{std::string(name), args.dump(), false, reply});
    if (reply->ok) return {reply->ok->json_text(), std::nullopt};
    return {std::nullopt, reply->err};
}

TEST(YoutubeCommands, TheKeyInEffectIsTheOneBesideTheProgram) {
    // Compared without printing: were it the built-in key, it must not reach the output.
    EXPECT_TRUE(yt::web_api_key() == kTestKey) << "the key in effect is not the test key";
}

TEST(YoutubeCommands, AnswersReachThePageAsWritten) {
    auto& f = site();
    f.refuse.clear();
    f.results["q"] = fixture("search_results.html");
    f.playlists["RDabcdefghijk"] = fixture("playlist_empty.html");
    auto search = run("yt_search", {{"query", "q"}, {"pageToken", ""}});
    ASSERT_TRUE(search.value) << search.error.value_or("");
    EXPECT_TRUE(search.value->starts_with(R"({"items":[{"videoId":"aaa00000001")"));
    EXPECT_TRUE(search.value->ends_with(R"("nextPageToken":"PAGE-2"})"));
    auto mix = run("yt_playlist_items", {{"listId", "RDabcdefghijk"}, {"pageToken", ""}});
    ASSERT_TRUE(mix.value) << mix.error.value_or("");
    EXPECT_TRUE(mix.value->starts_with(R"({"items":[{"videoId":"abcdefghijk")"));
    EXPECT_TRUE(f.problems().empty()) << f.problems().front();
}

TEST(YoutubeCommands, ArgumentsAreReadInOrderAndTyped) {
    auto missing = run("yt_search", {{"query", "q"}});
    ASSERT_TRUE(missing.error);
    EXPECT_EQ(*missing.error,
              "invalid args `pageToken` for command `yt_search`: command yt_search missing required key pageToken");
    for (const auto& bad : {nlohmann::json(1.5), nlohmann::json(-1), nlohmann::json("1")}) {
        auto r = run("yt_comments", {{"videoId", "abcdefghijk"}, {"pageToken", ""}, {"sort", bad}});
        ASSERT_TRUE(r.error) << bad.dump();
        EXPECT_TRUE(r.error->starts_with("invalid args `sort` for command `yt_comments`: ")) << *r.error;
    }
    auto replies = run("yt_comment_replies", {{"pageToken", ""}});
    ASSERT_TRUE(replies.error);
    EXPECT_TRUE(replies.error->starts_with("invalid args `token` for command `yt_comment_replies`")) << *replies.error;
}

TEST(YoutubeCommands, NoErrorTextCarriesTheKey) {
    auto& f = site();
    const std::string key = kTestKey;
    const std::vector<std::pair<std::string, nlohmann::json>> calls = {
        {"yt_search", {{"query", key}, {"pageToken", ""}}},
        {"yt_search", {{"query", "q"}, {"pageToken", "TOKEN"}}},
        {"yt_search_playlists", {{"query", "q"}, {"pageToken", ""}}},
        {"yt_search_playlists", {{"query", "q"}, {"pageToken", "TOKEN"}}},
        {"yt_playlist_items", {{"listId", "PLnothing"}, {"pageToken", ""}}},
        {"yt_playlist_items", {{"listId", "PLx"}, {"pageToken", "TOKEN"}}},
        {"yt_playlist_meta", {{"listId", "PLnothing"}}},
        {"yt_video_meta", {{"videoId", "abcdefghijk"}}},
        {"yt_comments", {{"videoId", "abcdefghijk"}, {"pageToken", ""}, {"sort", 1}}},
        {"yt_comments", {{"videoId", "abcdefghijk"}, {"pageToken", "TOKEN"}, {"sort", 0}}},
        {"yt_comment_replies", {{"token", "TOKEN"}, {"pageToken", ""}}},
    };
    struct Mode {
        const char* name;
        std::map<std::string, int> refuse;
        bool garbage, drop;
    };
    const Mode modes[] = {
        // Playlist pages stay readable: a first page without data is retried for two seconds.
        {"403", {{"search", 403}, {"browse", 403}, {"next", 403}, {"results", 403}, {"watch", 403}}, false, false},
        {"599", {{"search", 599}, {"browse", 599}, {"next", 599}}, false, false},
        {"not JSON", {}, true, false},
        {"dropped", {}, false, true},
    };
    f.playlists["PLnothing"] = fixture("playlist_empty.html");
    size_t errors = 0;
    for (const auto& m : modes) {
        f.refuse = m.refuse;
        f.api_garbage = m.garbage;
        f.drop = m.drop;
        for (const auto& [name, args] : calls) {
            auto r = run(name, args);
            if (!r.error) continue;
            ++errors;
            // The text itself is not printed: it might be the very leak.
            EXPECT_TRUE(r.error->find(key) == std::string::npos) << m.name << ": " << name << " leaks the key";
            EXPECT_TRUE(r.error->find("key=") == std::string::npos) << m.name << ": " << name << " shows the address";
        }
    }
    f.refuse.clear();
    f.api_garbage = false;
    f.drop = false;
    EXPECT_GE(errors, 40u);
}

// The commands on the program's own runtime: four workers for the user's commands (as on a
// two-core machine) beside the background pool.
class PoolApp : public App {
public:
    void spawn(std::function<void()> task) override { runtime_.spawn(std::move(task)); }
    void spawn_background(std::function<void()> task) override { runtime_.spawn_background(std::move(task)); }
    void emit(std::string_view, std::string) override {}
    void send_to_channel(std::uint64_t, std::string) override {}

private:
    Runtime runtime_{4};
};

TEST(YoutubeCommands, AUsersRequestIsAnsweredWhileBackgroundFillsWaitOnTheSite) {
    auto& f = site();
    f.refuse.clear();
    f.watches["*"] = fixture("watch_page.html");
    f.playlists["PLusers"] = fixture("playlist_page.html");
    const size_t answered_before = f.answered("watch");
    f.hold("watch");
    // Let the held pages go whatever happens below, so that every task can end; the pages are
    // taken back, as the checks run after this one (or again in the same process) expect.
    struct Release {
        YoutubeFake& f;
        ~Release() {
            f.release();
            f.watches.erase("*");
            f.playlists.erase("PLusers");
        }
    } release{f};

    PoolApp app;
    // More fills than both pools have workers, every one of them waiting on the site.
    constexpr size_t kFills = 12;
    std::vector<std::shared_ptr<test::Capture>> fills;
    for (size_t i = 0; i < kFills; ++i) {
        fills.push_back(std::make_shared<test::Capture>());
        Invocation inv{"yt_video_meta", R"({"videoId":"abcdefghijk"})", false, fills.back()};
        inv.background = true;
        ASSERT_TRUE(dispatch_command(app, std::move(inv)));
    }
    auto users = std::make_shared<test::Capture>();
    ASSERT_TRUE(dispatch_command(app, Invocation{"yt_playlist_items", R"({"listId":"PLusers","pageToken":""})", false, users}));
    ASSERT_TRUE(users->wait()) << "the user's request waited behind the fills";
    EXPECT_TRUE(users->text().starts_with(R"(ok:{"items":[)")) << users->text();
    // Answered while every fill was still held, and the fills never took more than their own pool.
    EXPECT_EQ(f.answered("watch"), answered_before);
    EXPECT_LE(f.held(), size_t{Runtime::kBackgroundWorkers});

    f.release();
    for (auto& c : fills) {
        ASSERT_TRUE(c->wait());
        EXPECT_TRUE(c->text().starts_with("ok:{")) << c->text();
    }
    EXPECT_EQ(f.answered("watch"), answered_before + kFills);
}

}  // namespace
}  // namespace qlr
