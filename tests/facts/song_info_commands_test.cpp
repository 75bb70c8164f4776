// The encyclopedia, facts and album-art commands as the page meets them: arguments read
// from JSON, answers compared byte for byte, the Discogs token read from the keychain.
// Every service points at one loopback fake through the test build's endpoint overrides.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "commands/song_info.hpp"
#include "fakes/scripted_server.hpp"
#include "fakes/song_fixtures.hpp"
#include "lib/dispatch.hpp"
#include "secrets/keychain.hpp"
#include "secrets/memory_keychain.hpp"
#include "support/dispatch.hpp"
#include "support/services.hpp"
#include "support/skip.hpp"

using namespace qlr;
using qlr::testing::Reply;
using qlr::testing::ScriptedServer;
namespace fx = qlr::testing::fixtures;
using nlohmann::json;

namespace qlr {
// Defining the table here gives the dispatcher just these four commands. The array is static
// because the returned span only points at it and must not outlive it.
std::span<const Command> command_table() {
    static constexpr Command kCommands[] = {
        {"album_art", CommandKind::Async, cmd_album_art},
        {"album_art_urls", CommandKind::Async, cmd_album_art_urls},
        {"fetch_song_facts", CommandKind::Async, cmd_fetch_song_facts},
        {"fetch_knowledge", CommandKind::Async, cmd_fetch_knowledge},
    };
    return kCommands;
}
}  // namespace qlr

namespace {

// Filled in through the pointer given to ScriptedServicesEnv in main, so it is null until that
// environment is set up. One server serves all the tests, so its routes and recorded requests
// carry over from one to the next.
ScriptedServer* g_fake = nullptr;

// Every service the commands reach, pointed at the one fake.
const std::vector<std::string> kServices = {
    "genius", "genius-api", "itunes", "deezer", "musicbrainz", "coverartarchive", "discogs", "wikipedia-en",
    "wikipedia-ko", "namu", "songtell", "songfacts"
};

std::shared_ptr<test::Capture> call(const std::string& name, const json& args) {
    auto reply = std::make_shared<test::Capture>();
    // The callers read the capture as soon as call returns, so even the Async commands have to
    // finish inside dispatch_command; InlineApp is there for that, and it is gone on return.
    test::InlineApp app;
    EXPECT_TRUE(dispatch_command(app, Invocation{name, args.dump(), false, reply}));
    return reply;
}

// "v" and the JSON text, "b" and the bytes, or "e" and the error text.
std::string text_call(const std::string& name, const json& args) {
    auto r = call(name, args);
    if (r->err) return "e" + *r->err;
    // Neither a value nor an error means the command never replied. No expected text begins with
    // "u", so this shows up as a mismatch.
    if (!r->ok) return "unanswered";
    // The prefix keeps the kinds apart: a lone "b" is an empty byte answer and not an empty string
    // or an error.
    if (r->ok->is_bytes) return "b" + std::string(r->ok->bytes.begin(), r->ok->bytes.end());
    return "v" + r->ok->json_text();
}

// Gives each test the fake's address and a fresh, empty keychain. The keychain is installed for
// the whole process and taken out in TearDown, so a token stored by one test is not seen by the
// next.
class SongInfoCommands : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef QUILLORA_TEST_HOOKS
        // Without the overrides the commands would turn to the real services, so the test must not
        // go on.
        QLR_CANNOT_RUN("needs the test build's endpoint overrides");
#endif
        ASSERT_NE(g_fake, nullptr);
        base = g_fake->base();
        // The fixture keeps its own pointer, so a test can store a token after the keychain is
        // installed.
        keychain = std::make_shared<MemoryKeychain>();
        install_keychain_backend(keychain);
    }
    void TearDown() override { install_keychain_backend(nullptr); }
    std::string base;
    std::shared_ptr<MemoryKeychain> keychain;
};

// The length is given explicitly because the very first byte is zero and would end a plain C
// string. The 15 bytes are the 14 written ones and the literal's closing zero.
const std::string kImage("\x00\xFF\xD8\x00\x00JFIF\x00\r\n\x1A\x00", 15);

}  // namespace

TEST_F(SongInfoCommands, AlbumArtAnswersRawBytesWithNuls) {
    json results = json::array({fx::itunes_result("Artist", "Song", "Song", base + "/art/100x100bb.jpg")});
    g_fake->on("/search", Reply::json(fx::itunes_results(results).dump()));
    // The search result names a 100x100 image, but only the 1000x1000 one is served here. The
    // command finds it by writing the requested size into the address.
    g_fake->on("/art/1000x1000bb.jpg", Reply::bytes(kImage));
    auto r = call("album_art", {{"artist", "Artist"}, {"title", "Song"}, {"size", 1000}, {"order", {"itunes"}}});
    ASSERT_TRUE(r->ok);
    ASSERT_TRUE(r->ok->is_bytes);
    EXPECT_EQ(std::string(r->ok->bytes.begin(), r->ok->bytes.end()), kImage);

    // The fake gives the same search result for this title, but the song in it does not match.
    // Finding no art is an empty byte answer and not an error.
    auto none = call("album_art", {{"artist", "Artist"}, {"title", "Nothing Like It"}, {"size", 1000}, {"order", {"itunes"}}});
    ASSERT_TRUE(none->ok);
    EXPECT_TRUE(none->ok->is_bytes);
    EXPECT_TRUE(none->ok->bytes.empty());
}

TEST_F(SongInfoCommands, DiscogsTokenComesFromTheKeychain) {
    g_fake->on("/database/search", Reply::json(fx::discogs_results({base + "/d/cover.jpg"}).dump()));
    g_fake->on("/d/cover.jpg", Reply::bytes(kImage));
    json args{{"artist", "Artist"}, {"title", "Song"}, {"size", 600}, {"order", {"discogs"}}};

    // The fake is shared by the tests, so requests are counted from here and not from zero.
    size_t before = g_fake->count("/database/search");
    EXPECT_EQ(text_call("album_art", args), "b");
    EXPECT_EQ(g_fake->count("/database/search"), before);  // no token: no request

    // The blanks and the line break around the token must be gone from the header checked below.
    keychain->put("Quillora-discogs", "discogs", " tok-123 \n");
    EXPECT_EQ(text_call("album_art", args), "b" + kImage);
    auto searches = g_fake->requests("/database/search");
    ASSERT_EQ(searches.size(), before + 1);
    EXPECT_EQ(searches.back().header("Authorization"), "Discogs token=tok-123");
    // The token goes out with the search and not with the image download.
    EXPECT_FALSE(g_fake->requests("/d/cover.jpg").back().has_header("Authorization"));
}

TEST_F(SongInfoCommands, AlbumArtUrlsAndArgumentErrors) {
    json results = json::array({fx::itunes_result("Artist", "Song", "Song", base + "/u/100x100bb.jpg")});
    g_fake->on("/search", Reply::json(fx::itunes_results(results).dump()));
    // Size 300 turns 100x100 into 300x300. No route is scripted for that image, so the address is
    // answered without proof that the image exists.
    EXPECT_EQ(text_call("album_art_urls", {{"artist", "Artist"}, {"title", "Song"}, {"size", 300}, {"max", 5}}),
              "v[\"" + base + "/u/300x300bb.jpg\"]");
    // A u32 cannot hold -1, so reading the arguments fails and the text names the argument, the
    // command and the value.
    EXPECT_EQ(text_call("album_art", {{"artist", "A"}, {"title", "S"}, {"size", -1}, {"order", json::array()}}),
              "einvalid args `size` for command `album_art`: invalid value: integer `-1`, expected u32");
    // A key left out gets a different text from a bad value. order has no default, though the call
    // above shows an empty list in its place.
    EXPECT_EQ(text_call("album_art", {{"artist", "A"}, {"title", "S"}, {"size", 1}}),
              "einvalid args `order` for command `album_art`: command album_art missing required key order");
}

TEST_F(SongInfoCommands, KnowledgeAnswersAndTexts) {
    // The title holds quotes and Hangul, and the extract holds a line break. The expected answer
    // has the quotes escaped, the Hangul as plain UTF-8 and the extract split into two paras.
    g_fake->on("/w/api.php", Reply::json(fx::wikipedia_answer({{"1", "IU \"아이유\"", "IU is a singer.\nSecond line.", 1,
                                                                  "https://en.wikipedia.org/wiki/IU"}})
                                             .dump()));
    const std::string expected =
        "v{\"source\":\"wikipedia-en\",\"sourceUrl\":\"https://en.wikipedia.org/wiki/IU\",\"title\":\"IU \\\"아이유\\\"\","
        "\"paras\":[\"IU is a singer.\",\"Second line.\"]}";
    EXPECT_EQ(text_call("fetch_knowledge", {{"query", "IU"}, {"provider", "wikipedia-en"}}), expected);
    // A null in an optional argument counts as the argument left out, so the answer is the same.
    EXPECT_EQ(text_call("fetch_knowledge", {{"query", "IU"}, {"provider", "wikipedia-en"}, {"kind", nullptr}, {"must", nullptr}}),
              expected);
    // A query of blanks counts as empty.
    EXPECT_EQ(text_call("fetch_knowledge", {{"query", " "}, {"provider", "namu"}}), "eNot found: empty query");
    EXPECT_EQ(text_call("fetch_knowledge", {{"query", "IU"}, {"provider", "namu"}, {"kind", "song"}}),
              "eNot found: namu: artist pages only");
    EXPECT_EQ(text_call("fetch_knowledge", {{"query", "IU"}, {"provider", "wiki"}}), "eunknown knowledge provider: wiki");
    // Null is accepted for kind, but a number is not: it is an argument error and never reaches
    // the provider.
    EXPECT_EQ(text_call("fetch_knowledge", {{"query", "IU"}, {"provider", "namu"}, {"kind", 3}}),
              "einvalid args `kind` for command `fetch_knowledge`: invalid type: integer `3`, expected a string");
}

TEST_F(SongInfoCommands, SongFactsAnswersAndTexts) {
    // The hit's id 5 leads to the song route below, and its address becomes sourceUrl.
    json hits = json::array({fx::genius_song_hit("Song", "Artist", "https://genius.com/x", 5)});
    g_fake->on("/api/search/multi", Reply::json(fx::genius_search(json::array({fx::genius_section("song", hits)})).dump()));
    g_fake->on("/api/songs/5", Reply::json(fx::genius_song("A fact about the song.\n\nAnother fact here.").dump()));
    EXPECT_EQ(text_call("fetch_song_facts", {{"artist", "Artist"}, {"title", "Song"}, {"provider", "genius"}}),
              "v{\"source\":\"genius\",\"sourceUrl\":\"https://genius.com/x\",\"facts\":[\"A fact about the song.\","
              "\"Another fact here.\"]}");
    EXPECT_EQ(text_call("fetch_song_facts", {{"artist", "A"}, {"title", "S"}, {"provider", "x"}}),
              "eunknown facts provider: x");
    // Scripting the path again replaces its earlier answer. The HTML page comes with status 200,
    // so the block is recognised by the content and not by the status.
    g_fake->on("/api/search/multi", Reply::html("<html>check</html>"));
    EXPECT_EQ(text_call("fetch_song_facts", {{"artist", "A"}, {"title", "S"}, {"provider", "genius"}}),
              "eblocked: Genius 가 접근을 막았습니다(봇 확인 페이지, HTTP 200)");
}

// The environment has to be registered before RUN_ALL_TESTS, which is why this program has its own
// main. GoogleTest takes ownership of the object, so nothing here deletes it.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new test::ScriptedServicesEnv(kServices, &g_fake));
    return RUN_ALL_TESTS();
}
