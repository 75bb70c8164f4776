/*
 * Drives the lyrics lookup against a scripted HTTP server and checks the text found, the address
 * it is credited to, the error wording and the requests sent. Fake starts the server, points the
 * service addresses at it and supplies a sleep function that only records, so retries cost no
 * time. Its chain method passes provider keys to fetch_lyrics_from, which tries them in order
 * until one answers, and text_of reduces the result to one comparable line. Replies have to be
 * scripted before the call, and a path without one acts as a miss. The parsers and the capped
 * download are also tested directly.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include <fmt/format.h>

#include "core/error.hpp"
#include "fakes/scripted_server.hpp"
#include "fakes/song_fixtures.hpp"
#include "lyrics/fetch.hpp"
#include "lyrics/providers.hpp"

using namespace qlr;
using namespace qlr::song;
using namespace std::chrono_literals;
using qlr::testing::Reply;
using qlr::testing::ScriptedServer;
namespace fx = qlr::testing::fixtures;
using nlohmann::json;

namespace {

// One fake serves every lyrics service (their paths differ); waits are recorded, not slept.
struct Fake {
    // waits and waited_at grow together: entry i holds the length asked for and the moment of
    // asking. The moments can be compared with the times in the server's request log.
    ScriptedServer server;
    SongServices hosts;
    std::vector<std::chrono::milliseconds> waits;
    std::vector<std::chrono::steady_clock::time_point> waited_at;

    // The server has to be running first, since start returns the address that the service table
    // is built from.
    Fake() {
        hosts = SongServices::all_at(server.start());
    }
    // Returns at once whatever the length. It captures this object, so the Fake must outlive the
    // lookup that uses the function.
    SleepFn sleep() {
        return [this](std::chrono::milliseconds d) {
            waits.push_back(d);
            waited_at.push_back(std::chrono::steady_clock::now());
        };
    }
    // The providers come first here so that tests can leave out the names; fetch_lyrics_from
    // itself takes artist and title first.
    Result<LyricsResult> chain(std::vector<std::string> providers, std::string artist = "Artist",
                               std::string title = "Song") {
        return fetch_lyrics_from(artist, title, providers, hosts, sleep());
    }
};

// Success shows only the source, as "OK freelyrics", so one expected string can stand for either
// outcome.
std::string text_of(const Result<LyricsResult>& r) { return r ? "OK " + r->source : error_text(r.error()); }

}  // namespace

TEST(LyricsChain, ErrorTexts) {
    // setup receives the server of a fresh Fake before the lookup starts. Rows with an empty setup
    // rely on how the server answers a path that was not scripted.
    struct Row {
        const char* name;
        std::vector<std::string> providers;
        std::function<void(ScriptedServer&)> setup;
        std::string expected;
    };
    std::vector<Row> rows = {
        {"unknown key", {"lyrix"}, [](ScriptedServer&) {}, "Not found: lyrix: unknown lyrics provider: lyrix"},
        {"lrclib 404 then an empty search",
         {"lrclib"},
         [](ScriptedServer& s) {
             // A 404 from the exact lookup is not final: it leads on to the search, and the empty
             // list there settles the error.
             s.on("/api/get", Reply::json(R"({"code":404,"message":"Failed to find specified track"})", 404));
             s.on("/api/search", Reply::json("[]"));
         },
         "Not found: lrclib: Not found: lyrics not found"},
        {"lrclib search refused",
         {"lrclib"},
         [](ScriptedServer& s) {
             // The same first step, but the search is refused with a status that does not mean
             // "not found", so the text names that status.
             s.on("/api/get", Reply::status_only(404));
             s.on("/api/search", Reply::status_only(400));
         },
         "Not found: lrclib: lrclib HTTP 400"},
        {"lrclib answers something that is not an array",
         {"lrclib"},
         [](ScriptedServer& s) {
             // Valid JSON of the wrong shape counts as no hits and not as a failure of the
             // service.
             s.on("/api/get", Reply::status_only(404));
             s.on("/api/search", Reply::json(R"({"oops":1})"));
         },
         "Not found: lrclib: Not found: lyrics not found"},
        {"freelyrics 404", {"freelyrics"}, [](ScriptedServer&) {}, "Not found: freelyrics: Not found: lyrics not found"},
        {"freelyrics 500",
         {"freelyrics"},
         [](ScriptedServer& s) { s.on("/v1/Artist/Song", Reply::json("{}", 500)); },
         "Not found: freelyrics: freelyrics HTTP 500"},
        {"freelyrics blank lyrics",
         {"freelyrics"},
         [](ScriptedServer& s) { s.on("/v1/Artist/Song", Reply::json(fx::freelyrics(" \r\n ").dump())); },
         "Not found: freelyrics: Not found: lyrics not found"},
        {"netease id is a fraction",
         {"netease"},
         [](ScriptedServer& s) { s.on("/api/search/get/web", Reply::json(fx::netease_search(1.5).dump())); },
         "Not found: netease: Not found: lyrics not found"},
        {"chartlyrics without a lyric",
         {"chartlyrics"},
         [](ScriptedServer& s) {
             // The lyric is trimmed before it is tested, so an element of blanks is the same as no
             // lyric.
             s.on("/apiv1.asmx/SearchLyricDirect", Reply::xml(fx::chartlyrics_xml("  ")));
         },
         "Not found: chartlyrics: Not found: lyrics not found"},
        {"the last failure wins",
         {"freelyrics", "lyrix"},
         [](ScriptedServer&) {},
         "Not found: lyrix: unknown lyrics provider: lyrix"},
        {"a later provider answers",
         {"lyrix", "freelyrics"},
         [](ScriptedServer& s) { s.on("/v1/Artist/Song", Reply::json(fx::freelyrics("la la").dump())); },
         "OK freelyrics"},
    };
    // A new Fake for each row keeps replies and requests of one row out of the next.
    for (auto& row : rows) {
        Fake f;
        row.setup(f.server);
        EXPECT_EQ(text_of(f.chain(row.providers)), row.expected) << row.name;
    }
}

TEST(LyricsChain, TransportFailuresReadAsNetwork) {
    // Nothing accepts connections at this address, so the requests fail before there is a status
    // to report.
    SongServices hosts = SongServices::all_at(qlr::testing::refused_address());
    // One key at a time, because a chain reports only its last failure. The sleep does nothing, so
    // a provider that waits before trying again would not slow the test.
    for (std::string key : {"lrclib", "netease", "freelyrics", "chartlyrics", "genius"}) {
        auto r = fetch_lyrics_from("Artist", "Song", {key}, hosts, [](auto) {});
        ASSERT_FALSE(r);
        // Only the opening is compared, as the rest of the text comes from the transport.
        EXPECT_TRUE(error_text(r.error()).starts_with("Not found: " + key + ": network: ")) << error_text(r.error());
    }

    Fake f;
    // A good status with a body that is not JSON is put in the same class as a broken connection,
    // not as missing lyrics.
    f.server.on("/api/get", Reply::html("<html>busy</html>"));
    EXPECT_TRUE(text_of(f.chain({"lrclib"})).starts_with("Not found: lrclib: network: "));
}

TEST(LyricsChain, BodiesAreCapped) {
    Fake f;
    // One byte over the cap ends in the network error, unlike the blank lyrics in the table above,
    // which read as not found.
    f.server.on("/v1/Artist/Song", Reply::json(std::string(kBodyCap + 1, ' ')));
    EXPECT_TRUE(text_of(f.chain({"freelyrics"})).starts_with("Not found: freelyrics: network: "));
}

// The cap is the largest body read whole: one byte more fails, with the default cap too.
TEST(Fetch, BodyCapIsTheLargestBodyRead) {
    ScriptedServer server;
    const std::string base = server.start();
    // Creating the client can fail, so the result is checked before it is dereferenced in the
    // loop.
    auto client = http_client();
    ASSERT_TRUE(client);
    struct Row {
        std::size_t size, cap;
    };
    // With a cap of 16, bodies of 15 and 16 bytes are read and 17 fails. The last two rows repeat
    // the edge at kBodyCap, so an off-by-one shows at both scales.
    for (auto [size, cap] : {Row{15, 16}, Row{16, 16}, Row{17, 16}, Row{kBodyCap, kBodyCap}, Row{kBodyCap + 1, kBodyCap}}) {
        // Size and cap are both in the path, so a row gets its own reply and not that of an
        // earlier row.
        const std::string path = fmt::format("/body-{}-{}", size, cap);
        server.on(path, Reply::bytes(std::string(size, 'x'), "application/octet-stream"));
        auto r = fetch_get(*client, base + path, {}, cap);
        if (size <= cap) {
            ASSERT_TRUE(r) << size << ": " << r.error().text;
            // Checking the length shows that the body was read whole and not cut at the cap.
            EXPECT_EQ(r->body.size(), size);
        } else {
            // An oversized body is an error; no shortened body is handed back.
            ASSERT_FALSE(r) << size;
            EXPECT_TRUE(r.error().text.starts_with("response body larger than ")) << r.error().text;
        }
    }
}

TEST(Lrclib, RetriesOnceAfterOneAndAHalfSeconds) {
    Fake f;
    // Two refusals are queued: the first causes the wait and the second attempt, the second
    // becomes the reported error.
    f.server.script("/api/get", {Reply::status_only(503), Reply::status_only(503)});
    EXPECT_EQ(text_of(f.chain({"lrclib"})), "Not found: lrclib: lrclib HTTP 503");
    auto seen = f.server.requests("/api/get");
    ASSERT_EQ(seen.size(), 2u);
    // The target includes the query, so the retry is the same request again.
    EXPECT_EQ(seen[0].target, seen[1].target);
    // Fatal, because waited_at[0] is read next and exists only if a wait was recorded.
    ASSERT_EQ(f.waits, std::vector<std::chrono::milliseconds>{1500ms});
    // Together the two comparisons place the wait between the requests. They allow equality, since
    // neighbouring clock readings can coincide.
    EXPECT_LE(seen[0].at, f.waited_at[0]);
    EXPECT_LE(f.waited_at[0], seen[1].at);
    // A 503 that survives the retry ends the provider; the search is kept for answers that say the
    // track is not there.
    EXPECT_EQ(f.server.count("/api/search"), 0u);
}

TEST(Lrclib, RetryOutcomes) {
    {  // 429 then a hit: the second answer counts
        Fake f;
        // 429 is retried like a server error.
        f.server.script("/api/get", {Reply::status_only(429),
                                     Reply::json(fx::lrclib_track("Song", "Artist", "words", nullptr).dump())});
        auto r = f.chain({"lrclib"});
        ASSERT_TRUE(r) << text_of(r);
        EXPECT_EQ(r->plain, "words");
        EXPECT_EQ(f.waits.size(), 1u);
    }
    {  // 500 then 404: the search follows
        Fake f;
        // The retry's answer is handled like a first one, so its 404 opens the search.
        f.server.script("/api/get", {Reply::status_only(500), Reply::status_only(404)});
        f.server.on("/api/search", Reply::json("[]"));
        EXPECT_EQ(text_of(f.chain({"lrclib"})), "Not found: lrclib: Not found: lyrics not found");
        EXPECT_EQ(f.server.count("/api/search"), 1u);
    }
    {  // other refusals are not retried
        Fake f;
        // A 403 is reported after a single request and without a wait.
        f.server.on("/api/get", Reply::status_only(403));
        EXPECT_EQ(text_of(f.chain({"lrclib"})), "Not found: lrclib: lrclib HTTP 403");
        EXPECT_EQ(f.server.count("/api/get"), 1u);
        EXPECT_TRUE(f.waits.empty());
    }
}

TEST(Lrclib, GetAnswerAndItsAddress) {
    Fake f;
    // The plain text gets LF line ends and loses its trailing blanks.
    f.server.on("/api/get",
                Reply::json(fx::lrclib_track("좋은 날", "아이유", "plain\r\nline  ", "[00:01.00]plain").dump()));
    // The names carry outer blanks, which have to be gone from the query while the one inside the
    // title stays as %20.
    auto r = fetch_lyrics_from("  아이유 ", " 좋은 날", {"lrclib"}, f.hosts, f.sleep());
    ASSERT_TRUE(r) << text_of(r);
    EXPECT_EQ(r->plain, "plain\nline");
    EXPECT_EQ(r->synced, "[00:01.00]plain");
    EXPECT_EQ(r->source, "lrclib");
    // The names go out as percent-encoded UTF-8, three bytes for each Hangul syllable, so three
    // syllables make nine escapes.
    const std::string query = "artist_name=%EC%95%84%EC%9D%B4%EC%9C%A0&track_name=%EC%A2%8B%EC%9D%80%20%EB%82%A0";
    // The credited address is the request itself, so it can be compared with what the server saw.
    EXPECT_EQ(r->source_url, f.hosts.lrclib + "/api/get?" + query);
    EXPECT_EQ(f.server.requests("/api/get").at(0).query(), query);
}

TEST(Lrclib, SearchPrefersSyncedThenPlain) {
    {  // get without lyrics, search: plain only, nothing, synced -> the third
        Fake f;
        // A successful answer whose lyrics are both null leads to the search just as a 404 does.
        f.server.on("/api/get", Reply::json(fx::lrclib_track("Song", "Artist", nullptr, nullptr).dump()));
        // The first hit has plain text, but the walk goes on in case a synced one follows. The
        // second has only blanks as synced text, which count as none. The third has real synced
        // text and wins over the earlier plain hit.
        json results = json::array({fx::lrclib_track("A", "x", "first plain", nullptr),
                                    fx::lrclib_track("B", "x", nullptr, "  "),
                                    fx::lrclib_track("C", "x", "third plain", "[00:01.00]third")});
        f.server.on("/api/search", Reply::json(results.dump()));
        auto r = f.chain({"lrclib"}, "The Artist", "A Song");
        ASSERT_TRUE(r) << text_of(r);
        EXPECT_EQ(r->plain, "third plain");
        EXPECT_EQ(r->synced, "[00:01.00]third");
        // When the search supplied the lyrics, the credit moves to the search address.
        EXPECT_EQ(r->source_url, f.hosts.lrclib + "/api/search?q=The%20Artist%20A%20Song");
    }
    {  // no synced text anywhere: the first plain one
        Fake f;
        f.server.on("/api/get", Reply::status_only(404));
        // The first hit has no text at all, so the second is the earliest plain one. The third has
        // plain text too and loses by its place.
        json results = json::array({fx::lrclib_track("A", "x", nullptr, nullptr),
                                    fx::lrclib_track("B", "x", "second", nullptr),
                                    fx::lrclib_track("C", "x", "third", nullptr)});
        f.server.on("/api/search", Reply::json(results.dump()));
        auto r = f.chain({"lrclib"});
        ASSERT_TRUE(r) << text_of(r);
        EXPECT_EQ(r->plain, "second");
    }
}

TEST(NetEase, PlainTextDerivation) {
    // A bracket or angle tag is removed when a digit follows its opening sign, so [00:01.00] goes
    // while [ar:Name] and <b> stay. A tag without an end swallows the rest of its line, which is
    // why "[00:01.00 never closed" leaves nothing and "next" remains. Lines are then trimmed and
    // empty ones dropped: the "Twice" case has three lines and keeps one.
    struct Case {
        const char* lrc;
        const char* plain;
    } cases[] = {
        {"[00:01.00]Hello\n[ar:Name]\n<00:02.00>World", "Hello\n[ar:Name]\nWorld"},
        {"[00:01.00][00:05.00]  Twice  \r\n\r\n[00:09.00]", "Twice"},
        {"<00:01.00>Wo<00:01.50>rd", "Word"},
        {"[00:01.00 never closed\nnext", "next"},
        {"a <b> [c] 1<2 [x]", "a <b> [c] 1"},  // "<2" opens a tag that runs to the line end
        {"[by:someone]\n[00:01.00]가사", "[by:someone]\n가사"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(lrc_plain_text(c.lrc), c.plain) << c.lrc;
}

TEST(NetEase, SearchThenLyricWithReferer) {
    Fake f;
    // Mixed line ends and a final newline are there to show that the synced text is passed on
    // untouched, while the plain text is derived from a copy without them.
    const std::string lrc = "[00:01.00]Hello\r\n[00:02.00]World\n";
    // The id 123 links the steps: it goes from this answer into the lyric request and into the
    // credited address.
    f.server.on("/api/search/get/web", Reply::json(fx::netease_search(123).dump()));
    f.server.on("/api/song/lyric", Reply::json(fx::netease_lyric(lrc).dump(), 500));  // the status is not read
    auto r = f.chain({"netease"}, "Artist", "Song Title");
    ASSERT_TRUE(r) << text_of(r);
    EXPECT_EQ(r->plain, "Hello\nWorld");
    EXPECT_EQ(r->synced, lrc);  // exactly as received
    // The credit is the song page, not the interface address that the lyrics were read from.
    EXPECT_EQ(r->source_url, f.hosts.netease + "/song?id=123");
    auto search = f.server.requests("/api/search/get/web").at(0);
    // The title comes before the artist here, the reverse of the lrclib search.
    EXPECT_EQ(search.query(), "s=Song%20Title%20Artist&type=1&limit=1");
    // Both requests carry the service's own address as Referer.
    EXPECT_EQ(search.header("Referer"), f.hosts.netease);
    auto lyric = f.server.requests("/api/song/lyric").at(0);
    EXPECT_EQ(lyric.query(), "id=123&lv=1&kv=1&tv=1");
    EXPECT_EQ(lyric.header("Referer"), f.hosts.netease);
}

TEST(NetEase, OnlyWholeSixtyFourBitIdsCount) {
    // In turn: a fraction, digits in a string, 2^64-1 which does not fit a signed 64-bit integer,
    // null and an array. None is converted or rounded to a usable id.
    for (json id : {json(1.5), json("123"), json(18446744073709551615ull), json(nullptr), json::array()}) {
        Fake f;
        f.server.on("/api/search/get/web", Reply::json(fx::netease_search(id).dump()));
        EXPECT_EQ(text_of(f.chain({"netease"})), "Not found: netease: Not found: lyrics not found") << id.dump();
        // The lookup stops at the bad id and sends no lyric request for it.
        EXPECT_EQ(f.server.count("/api/song/lyric"), 0u);
    }
    Fake f;
    // A result object without a song list is a plain miss as well.
    f.server.on("/api/search/get/web", Reply::json(R"({"result":{"songCount":0}})"));
    EXPECT_EQ(text_of(f.chain({"netease"})), "Not found: netease: Not found: lyrics not found");
}

TEST(FreeLyrics, PathSegmentsAreEncoded) {
    Fake f;
    // The fake matches on the decoded path, so the slash inside the artist looks like a separator
    // here.
    f.server.on("/v1/AC/DC/Back In Black", Reply::json(fx::freelyrics("Back in black\r\nI hit the sack").dump()));
    auto r = f.chain({"freelyrics"}, "AC/DC", "Back In Black");
    ASSERT_TRUE(r) << text_of(r);
    EXPECT_EQ(r->plain, "Back in black\nI hit the sack");
    EXPECT_EQ(r->synced, "");
    // The raw target shows the difference: %2F keeps "AC/DC" one segment, where a bare slash would
    // split it in two and shift the title.
    EXPECT_EQ(f.server.requests().at(0).target, "/v1/AC%2FDC/Back%20In%20Black");
    EXPECT_EQ(r->source_url, f.hosts.freelyrics + "/v1/AC%2FDC/Back%20In%20Black");
}

TEST(ChartLyrics, LyricElementDecoded) {
    Fake f;
    // The ampersand is decoded first, so "&amp;lt;3" becomes "&lt;3" and then "<3". The 500 does
    // not matter as long as the body holds a lyric.
    f.server.on("/apiv1.asmx/SearchLyricDirect",
                Reply::xml(fx::chartlyrics_xml("Rock &amp; Roll\r\n&amp;lt;3 \xFF"), 500));
    auto r = f.chain({"chartlyrics"}, "Led Zeppelin", "Rock and Roll");
    ASSERT_TRUE(r) << text_of(r);
    EXPECT_EQ(r->plain, "Rock & Roll\n<3 \uFFFD");  // broken bytes arrive replaced, never raw
    auto seen = f.server.requests().at(0);
    EXPECT_EQ(seen.query(), "artist=Led%20Zeppelin&song=Rock%20and%20Roll");
    // The query the server received is reused to build the expected credit, after it was checked
    // by itself.
    EXPECT_EQ(r->source_url, f.hosts.chartlyrics + "/apiv1.asmx/SearchLyricDirect?" + seen.query());
}

TEST(GeniusExtraction, ContainersBreaksExclusionsAndEntities) {
    // The first container mixes three spellings of the line break, a link with nested markup and
    // an excluded div that has another div inside. The inner closing tag must not end the
    // exclusion, or "Share" would leak into the lyrics.
    std::string page = fx::genius_page({
        "[Verse 1]<br/>Line one<br>Line two<br />Line &amp; three<a href=\"/x\"><i>linked</i></a>"
        "<div data-exclude-from-selection=\"true\"><div>Embed</div><span>Share</span></div>after",
        "Second &quot;part&quot;<br/>&#x27;end&#39;",
    });
    // Tags go without leaving a space, so "three", "linked" and "after" run together. A newline
    // follows each container, which separates the two parts. Entities are decoded to plain
    // characters.
    EXPECT_EQ(extract_genius_lyrics(page),
              "[Verse 1]\nLine one\nLine two\nLine & three" "linked" "after\n"
              "Second \"part\"\n'end'\n");
}

TEST(GeniusExtraction, EdgeCases) {
    // Div depth decides where a container or an exclusion ends, and an unclosed one runs to the
    // end of the page. The attribute counts inside a div tag whatever its value, so "1" works like
    // "true", but not as loose text between tags. An empty container still gives its newline,
    // while a page without a container gives an empty string.
    struct Case {
        const char* name;
        std::string page;
        std::string text;
    } cases[] = {
        {"no container", "<div>nothing</div>", ""},
        {"unclosed container keeps every byte", "<p><div data-lyrics-container=\"true\">Hello<br>가나다", "Hello\n가나다\n"},
        {"nested divs stay inside", "<div data-lyrics-container=\"true\">a<div>b</div>c</div>tail", "abc\n"},
        {"an unclosed excluded div hides the rest",
         "<div data-lyrics-container=\"true\">keep<div data-exclude-from-selection=\"true\">gone", "keep\n"},
        {"an exclusion attribute outside a div is kept",
         "<div data-lyrics-container=\"true\">x data-exclude-from-selection=\"true\" y</div>",
         "x data-exclude-from-selection=\"true\" y\n"},
        {"attribute after a closed div is skipped",
         "<div>a</div> data-lyrics-container <div data-lyrics-container=\"1\">B</div>", "B\n"},
        {"empty container", "<div data-lyrics-container=\"true\"></div>", "\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(extract_genius_lyrics(c.page), c.text) << c.name;
}

TEST(Genius, AcceptsTheFirstMatchingSongHitOnly) {
    Fake f;
    // Song addresses are built on this host because a hit that points elsewhere is passed over.
    const std::string base = f.hosts.genius_web;
    // The "lyric" section holds a perfect match but is ignored for its type. Within "song" the
    // rejected hits fail in turn on type, title, artist, a title that is nothing but a bracketed
    // note, an address that is a number, and a foreign host. "Blue Morning [Live]" is the first to
    // pass, and "/second" would pass too but comes too late.
    json sections = json::array({
        fx::genius_section("top_hit", json::array({fx::genius_song_hit("Blue Morning", "Band X", base + "/top")})),
        fx::genius_section(
            "lyric", json::array({fx::genius_song_hit("Blue Morning", "Band X", base + "/lyric-section")})),
        fx::genius_section(
            "song",
            json::array({
                json{{"type", "artist"}, {"result", {{"title", "Blue Morning"}, {"url", base + "/artist"}}}},
                fx::genius_song_hit("Other Song", "Band X", base + "/other"),
                fx::genius_song_hit("Blue Morning", "Somebody Else", base + "/else"),
                fx::genius_song_hit("(Intro)", "Band X", base + "/intro"),
                fx::genius_song_hit("Blue Morning", "Band X", 12),
                fx::genius_song_hit("Blue Morning", "Band X", "http://elsewhere.example/song"),
                fx::genius_song_hit("Blue Morning [Live]", "Band X", base + "/right"),
                fx::genius_song_hit("Blue Morning", "Band X", base + "/second"),
            })),
    });
    // The top-hit section's url would match too: take it out to see the walk go on.
    sections.erase(sections.begin());
    f.server.on("/api/search/multi", Reply::json(fx::genius_search(sections).dump()));
    // Only /right has a page, so taking another hit could not produce these lyrics.
    f.server.on("/right", Reply::html(fx::genius_page({"la la<br>la"})));
    // The title's bracketed note does not prevent the match, and neither does the "The" that the
    // hit's artist lacks.
    auto r = f.chain({"genius"}, "The Band X", "Blue Morning (2019 Remaster)");
    ASSERT_TRUE(r) << text_of(r);
    EXPECT_EQ(r->plain, "la la\nla");
    EXPECT_EQ(r->source_url, base + "/right");
    auto seen = f.server.requests();
    // Fatal, as the second entry is read below. Two requests also mean that no rejected hit was
    // opened.
    ASSERT_EQ(seen.size(), 2u);
    // The search gets the full title with its brackets; they are left out of account only when
    // hits are compared.
    EXPECT_EQ(seen[0].query(), "q=Blue%20Morning%20%282019%20Remaster%29%20The%20Band%20X");
    EXPECT_EQ(seen[1].path, "/right");
    // The search and the page both go out with the browser's agent string.
    for (const auto& s : seen) EXPECT_EQ(s.header("User-Agent"), std::string(kBrowserAgent));
}

TEST(Genius, BlankArtistOrEmptyPageNeverAnswers) {
    {
        Fake f;
        // The hit has a matching title, a good address and a page with words, so the blank artist
        // alone is what stops the first lookup.
        json hits = json::array({fx::genius_song_hit("Song", "", f.hosts.genius_web + "/song")});
        f.server.on("/api/search/multi",
                    Reply::json(fx::genius_search(json::array({fx::genius_section("song", hits)})).dump()));
        f.server.on("/song", Reply::html(fx::genius_page({"words"})));
        EXPECT_EQ(text_of(f.chain({"genius"}, "  ", "Song")), "Not found: genius: Not found: lyrics not found");
        // The song page is not opened for a blank artist, even though the same hit answers the
        // next call.
        EXPECT_EQ(f.server.count("/song"), 0u);
        // A hit without an artist name passes the artist test once an artist is asked for.
        EXPECT_EQ(text_of(f.chain({"genius"}, "Anyone", "Song")), "OK genius");
    }
    {
        Fake f;
        json hits = json::array({fx::genius_song_hit("Song", "Artist", f.hosts.genius_web + "/song")});
        f.server.on("/api/search/multi",
                    Reply::json(fx::genius_search(json::array({fx::genius_section("song", hits)})).dump()));
        // The page has no lyrics container, so the extracted text is empty. The error is then the
        // ordinary miss and does not mention the 404.
        f.server.on("/song", Reply::html("<html><body>Not here</body></html>", 404));
        EXPECT_EQ(text_of(f.chain({"genius"})), "Not found: genius: Not found: lyrics not found");
    }
}

TEST(SyncedLyrics, OnlySyncedTextAnswers) {
    {
        Fake f;
        // The service does have lyrics, so this is told apart from a miss by its own text, "no
        // synced".
        f.server.on("/api/get", Reply::json(fx::lrclib_track("Song", "Artist", "plain only", nullptr).dump()));
        auto r = fetch_synced_lyrics("Artist", "Song", f.hosts, f.sleep());
        EXPECT_EQ(text_of(r), "Not found: lrclib: no synced");
    }
    {
        Fake f;
        // A refused request keeps its status in the text and does not turn into "no synced".
        f.server.script("/api/get", {Reply::status_only(503)});
        EXPECT_EQ(text_of(fetch_synced_lyrics("Artist", "Song", f.hosts, f.sleep())),
                  "Not found: lrclib: lrclib HTTP 503");
    }
    {
        Fake f;
        // With both texts present, the answer keeps the source name as the lyrics chain does.
        f.server.on("/api/get", Reply::json(fx::lrclib_track("Song", "Artist", "p", "[00:01.00]s").dump()));
        auto r = fetch_synced_lyrics("Artist", "Song", f.hosts, f.sleep());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->source, "lrclib");
        EXPECT_EQ(r->synced, "[00:01.00]s");
    }
}

TEST(SearchLyrics, ListsHitsWithLyricsOnceWithoutRetry) {
    Fake f;
    // The first hit has blanks to trim and no synced text. The second has no lyrics and is
    // dropped. The third has members of the wrong type: the numeric artist becomes an empty string
    // and the text duration becomes 0.0, but its synced text keeps it in the list.
    json results = json::array({fx::lrclib_track(" Song ", " Artist ", "p", nullptr, 200, " Album "),
                                fx::lrclib_track("Empty", "x", nullptr, nullptr),
                                json{{"trackName", "Odd"}, {"artistName", 5}, {"duration", "long"},
                                     {"syncedLyrics", "[00:01.00]s"}}});
    f.server.on("/api/search", Reply::json(results.dump()));
    auto hits = search_lyrics(" Artist ", " Song ", f.hosts);
    ASSERT_TRUE(hits);
    // Fatal, because both entries are indexed below.
    ASSERT_EQ(hits->size(), 2u);
    EXPECT_EQ((*hits)[0].name, "Song");
    EXPECT_EQ((*hits)[0].artist, "Artist");
    EXPECT_EQ((*hits)[0].album, "Album");
    EXPECT_EQ((*hits)[0].duration, 200.0);
    EXPECT_EQ((*hits)[1].artist, "");
    EXPECT_EQ((*hits)[1].duration, 0.0);
    // The query is built from the trimmed names, artist first.
    EXPECT_EQ(f.server.requests().at(0).query(), "q=Artist%20Song");

    // A separate Fake, so that the single request counted at the end is this search's own.
    Fake down;
    down.server.on("/api/search", Reply::status_only(503));
    auto r = search_lyrics("a", "b", down.hosts);
    ASSERT_FALSE(r);
    // The error lacks the "Not found: lrclib:" opening, because this search does not go through
    // the provider chain that adds it.
    EXPECT_EQ(error_text(r.error()), "lrclib HTTP 503");
    EXPECT_EQ(down.server.count(), 1u);
}
