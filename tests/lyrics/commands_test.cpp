// The lyrics and track-album commands as the page meets them: looked up in the command
// table, arguments read from JSON, answers compared byte for byte. All services point at
// one loopback fake through the test build's endpoint overrides.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fakes/scripted_server.hpp"
#include "commands/lyrics.hpp"
#include "fakes/song_fixtures.hpp"
#include "lib/dispatch.hpp"
#include "support/dispatch.hpp"
#include "support/services.hpp"
#include "support/skip.hpp"

using namespace qlr;
using qlr::testing::Reply;
using qlr::testing::ScriptedServer;
namespace fx = qlr::testing::fixtures;
using nlohmann::json;

namespace qlr {
// The lines of the program's table that these tests reach.
std::span<const Command> command_table() {
    // Static storage is required: the returned span points into this array, which has to outlive
    // the call. A command missing here makes call() answer "no such command".
    static constexpr Command kCommands[] = {
        {"fetch_lyrics", CommandKind::Async, cmd_fetch_lyrics},
        {"fetch_synced_lyrics", CommandKind::Async, cmd_fetch_synced_lyrics},
        {"search_lyrics", CommandKind::Async, cmd_search_lyrics},
        {"track_album", CommandKind::Async, cmd_track_album},
    };
    return kCommands;
}
}  // namespace qlr

namespace {

// Stays null until the environment registered in main fills it in. The tests share this one
// server, so its request log grows from test to test.
ScriptedServer* g_fake = nullptr;

// Every service the commands reach, pointed at the one fake.
const std::vector<std::string> kServices = {
    "lrclib", "netease", "freelyrics", "chartlyrics", "genius", "genius-api", "itunes", "deezer", "musicbrainz",
    "coverartarchive", "discogs", "wikipedia-en", "wikipedia-ko", "namu", "songtell", "songfacts"
};

// "v" and the answer's JSON text, or "e" and the error text.
std::string call(const std::string& name, const json& args) {
    // Runs one command from lookup to answer and turns the outcome into a string, so that a test
    // can compare success and failure in the same way. The checks here are EXPECT and not ASSERT,
    // because ASSERT returns without a value and cannot be used in a function that returns a
    // string.
    const Command* cmd = find_command(name);
    if (!cmd) return "no such command";
    EXPECT_EQ(cmd->kind, CommandKind::Async) << name;
    // The capture is shared with the invocation, so the answer can still be read after that
    // temporary is gone.
    auto reply = std::make_shared<test::Capture>();
    test::InlineApp app;
    EXPECT_TRUE(dispatch_command(app, Invocation{name, args.dump(), false, reply}));
    // The reply is read straight after dispatch, without waiting, so it relies on InlineApp having
    // finished the command by then. If it has not, the result is "unanswered".
    if (reply->err) return "e" + *reply->err;
    if (!reply->ok) return "unanswered";
    if (reply->ok->is_bytes) return "bytes";
    return "v" + reply->ok->json_text();
}

// Gives the tests the address of the shared fake, which they need to spell out the sourceUrl they
// expect.
class LyricsCommands : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef QUILLORA_TEST_HOOKS
        // Without the hooks the service addresses cannot be redirected, so the commands would not
        // reach the fake.
        QLR_CANNOT_RUN("needs the test build's endpoint overrides");
#endif
        // A fatal check, since the next line dereferences the pointer.
        ASSERT_NE(g_fake, nullptr);
        base = g_fake->base();
    }
    std::string base;
};

}  // namespace

TEST_F(LyricsCommands, FetchLyricsAnswerIsWrittenInItsOrderAndEscaped) {
    g_fake->on("/api/get", Reply::json(fx::lrclib_track("S", "A", "\"Quoted\"\r\nline/2 \x01 가사 \xFF",
                                                        "[00:01.00]x")
                                           .dump(-1, ' ', false, json::error_handler_t::replace)));
    EXPECT_EQ(call("fetch_lyrics", {{"artist", "A"}, {"title", "S"}, {"site", "lrclib"}}),
              "v{\"plain\":\"\\\"Quoted\\\"\\nline/2 \\u0001 가사 \uFFFD\",\"synced\":\"[00:01.00]x\","
              "\"source\":\"lrclib\",\"sourceUrl\":\"" + base + "/api/get?artist_name=A&track_name=S\"}");
}

TEST_F(LyricsCommands, BrokenBytesInAPageNeverBreakTheAnswer) {
    // Two kinds of damage: \xC3 lacks its second byte, so it alone is replaced and the "(" after
    // it survives, while \xF0\x9F is a cut sequence and gives a single replacement.
    g_fake->on("/apiv1.asmx/SearchLyricDirect", Reply::xml(fx::chartlyrics_xml("ok \xC3\x28 \xF0\x9F")));
    std::string out = call("fetch_lyrics", {{"artist", "A"}, {"title", "S"}, {"site", "chartlyrics"}});
    // Fatal, because the text after the first letter is parsed as JSON next. An error text would
    // only fail there with a less useful message.
    ASSERT_TRUE(out.starts_with("v")) << out;
    // Parsing with exceptions off gives a discarded value on bad input, which includes broken
    // UTF-8, so this step checks the bytes of the whole answer.
    auto j = json::parse(out.substr(1), nullptr, false);
    ASSERT_FALSE(j.is_discarded());
    EXPECT_EQ(j["plain"], "ok \uFFFD( \uFFFD");
}

TEST_F(LyricsCommands, ErrorTexts) {
    // The first "Not found: genius:" is added around the provider's failure; what follows is the
    // provider's own error text, which here has the same opening.
    EXPECT_EQ(call("fetch_lyrics", {{"artist", ""}, {"title", "Song"}, {"site", "genius"}}),
              "eNot found: genius: Not found: lyrics not found");
    EXPECT_EQ(call("fetch_lyrics", {{"artist", "A"}, {"title", "S"}, {"site", "foo"}}),
              "eNot found: foo: unknown lyrics provider: foo");
    EXPECT_EQ(call("fetch_lyrics", {{"artist", "A"}, {"title", "S"}}),
              "einvalid args `site` for command `fetch_lyrics`: command fetch_lyrics missing required key site");
    EXPECT_EQ(call("search_lyrics", {{"artist", 1}, {"title", "S"}}),
              "einvalid args `artist` for command `search_lyrics`: invalid type: integer `1`, expected a string");

    // Plain lyrics alone do not satisfy the synced command, although fetch_lyrics could answer
    // with them.
    g_fake->on("/api/get", Reply::json(fx::lrclib_track("S", "A", "plain only", nullptr).dump()));
    EXPECT_EQ(call("fetch_synced_lyrics", {{"artist", "A"}, {"title", "S"}}), "eNot found: lrclib: no synced");
}

TEST_F(LyricsCommands, FetchSyncedLyricsAnswer) {
    // The command takes no site: lrclib is the source. Its answer has the same four keys in the
    // same order as that of fetch_lyrics.
    g_fake->on("/api/get", Reply::json(fx::lrclib_track("S", "A", "p", "[00:01.00]s").dump()));
    EXPECT_EQ(call("fetch_synced_lyrics", {{"artist", "A"}, {"title", "S"}}),
              "v{\"plain\":\"p\",\"synced\":\"[00:01.00]s\",\"source\":\"lrclib\",\"sourceUrl\":\"" + base +
                  "/api/get?artist_name=A&track_name=S\"}");
}

TEST_F(LyricsCommands, SearchLyricsWritesDurationsAsFloats) {
    // No hits is a successful empty list, not an error.
    g_fake->on("/api/search", Reply::json("[]"));
    EXPECT_EQ(call("search_lyrics", {{"artist", "A"}, {"title", "S"}}), "v[]");

    // The whole number 200 comes out as 200.0 and 187.5 unchanged, so the page sees one number
    // format. The null synced text becomes an empty string and its key stays.
    json results = json::array({fx::lrclib_track("Name", "Artist", "p", "s", 200, "Album"),
                                fx::lrclib_track("Two", "Artist", "q", nullptr, 187.5, "Album")});
    g_fake->on("/api/search", Reply::json(results.dump()));
    EXPECT_EQ(call("search_lyrics", {{"artist", "A"}, {"title", "S"}}),
              "v[{\"name\":\"Name\",\"artist\":\"Artist\",\"album\":\"Album\",\"duration\":200.0,\"plain\":\"p\","
              "\"synced\":\"s\",\"source\":\"lrclib\"},"
              "{\"name\":\"Two\",\"artist\":\"Artist\",\"album\":\"Album\",\"duration\":187.5,\"plain\":\"q\","
              "\"synced\":\"\",\"source\":\"lrclib\"}]");
}

TEST_F(LyricsCommands, TrackAlbum) {
    // Entries are tried in order: the first fails on the artist, the second on the title, and the
    // third matches but has no album name left after cleaning. The fourth gives "Help!" without
    // its remaster note, and the year is the first four characters of its date.
    json results = json::array({
        fx::itunes_result("Someone Else", "Yesterday", "Wrong Artist"),
        fx::itunes_result("The Beatles", "Tomorrow", "Wrong Title"),
        fx::itunes_result("The Beatles", "Yesterday", " (Deluxe Edition)"),  // cleans to nothing
        fx::itunes_result("The Beatles", "Yesterday (Remastered 2009)", "Help! (2009 Remaster)",
                          nullptr, "1965-08-06T07:00:00Z"),
    });
    g_fake->on("/search", Reply::json(fx::itunes_results(results).dump(), 404));  // the status is not read
    EXPECT_EQ(call("track_album", {{"artist", "Beatles"}, {"title", "Yesterday"}}),
              "v{\"album\":\"Help!\",\"year\":\"1965\"}");
    // The shared server keeps earlier searches, so back() picks the one just made.
    EXPECT_EQ(g_fake->requests("/search").back().query(), "term=Beatles%20Yesterday&entity=song&limit=10");

    // An empty artist matches on the title alone.
    EXPECT_EQ(call("track_album", {{"artist", ""}, {"title", "Tomorrow"}}),
              "v{\"album\":\"Wrong Title\",\"year\":\"2011\"}");
    // The blank artist leaves no space in front of the title. The year 2011 comes from the
    // fixture's default date, as that entry is built without one.
    EXPECT_EQ(g_fake->requests("/search").back().query(), "term=Tomorrow&entity=song&limit=10");

    // A page that is not JSON, and below it JSON without a results list, both give null with the
    // "v" prefix: failing to find an album is an answer here, not an error.
    g_fake->on("/search", Reply::html("<html>down</html>", 503));
    EXPECT_EQ(call("track_album", {{"artist", "A"}, {"title", "S"}}), "vnull");
    g_fake->on("/search", Reply::json(R"({"resultCount":0})"));
    EXPECT_EQ(call("track_album", {{"artist", "A"}, {"title", "S"}}), "vnull");
}

// A main of its own is needed to register the environment before the tests run. GoogleTest takes
// ownership of it, so the new has no matching delete. Its set-up runs inside RUN_ALL_TESTS ahead
// of the first test, which is why g_fake is filled in by the time SetUp looks at it.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new test::ScriptedServicesEnv(kServices, &g_fake));
    return RUN_ALL_TESTS();
}
