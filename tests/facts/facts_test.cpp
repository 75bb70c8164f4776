/*
 * Checks how facts about a song are gathered from three providers: songtell, songfacts and genius.
 * The FactsText tests feed literal text to the helpers that make slugs, find links, clean markup
 * and filter facts. The others call fetch_song_facts with every service pointed at a scripted
 * loopback server, then compare the facts, the source address or the error text, and in places the
 * requests that were made. A path left unscripted acts as a page that does not exist, which
 * several cases rely on.
 */
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "facts/facts.hpp"
#include "fakes/scripted_server.hpp"
#include "fakes/song_fixtures.hpp"
#include "lyrics/fetch.hpp"

using namespace qlr;
using namespace qlr::song;
using qlr::testing::Reply;
using qlr::testing::ScriptedServer;
namespace fx = qlr::testing::fixtures;
using nlohmann::json;
using Texts = std::vector<std::string>;

namespace {

// Member order matters: server must exist before base is initialised from server.start(), and
// hosts is filled in the body once base is known. Each Fake has its own server, so request counts
// start at zero.
struct Fake {
    ScriptedServer server;
    SongServices hosts;
    std::string base;
    Fake() : base(server.start()) { hosts = SongServices::all_at(base); }
    Result<SongFactsResult> ask(std::string artist, std::string title, std::string provider) {
        return fetch_song_facts(artist, title, provider, hosts);
    }
};

// Folds success and failure into one string, so a single EXPECT_EQ covers both. A success reads
// "OK", the number of facts and the source address, as in "OK 1" followed by the page's address.
std::string text_of(const Result<SongFactsResult>& r) {
    if (!r) return error_text(r.error());
    return "OK " + std::to_string(r->facts.size()) + " " + r->source_url;
}

// Both texts contain blanks and are long enough to pass the page filters, so a test that loses one
// of them has found a parsing fault.
const std::string kLong1 = "This song was written in a single night after the band's first tour ended.";
const std::string kLong2 = "The title refers to the lead singer's childhood street in the old town.";

// The navigation and footer paragraphs around the given ones must not turn up as facts. head takes
// raw markup, which is how the tests add a description tag.
std::string songtell_page(const Texts& paragraphs, const std::string& head = "") {
    std::string page = "<html><head>" + head + "</head><body><nav><p>Menu</p></nav>";
    for (const auto& p : paragraphs) page += "<p class=\"text\">" + p + "</p>";
    return page + "<footer><p>© Songtell</p></footer></body></html>";
}

// The item of the second list is long enough to count as a fact, so it would appear in the result
// if the parser read past the songfacts-results list.
std::string songfacts_page(const Texts& items) {
    std::string page = "<html><body><h1>Songfacts</h1><ul class=\"songfacts-results\">";
    for (const auto& i : items) page += "<li>" + i + "</li>";
    return page + "</ul><ul><li>Other list item that is long enough</li></ul></body></html>";
}

}  // namespace

// Each run of characters other than Latin letters and digits becomes one hyphen, and hyphens at
// the ends are dropped. In "déjà vu" the accented letters are part of such runs, which gives
// "d-j-vu". Text with no Latin letter or digit gives an empty slug, a case the fetchers have to
// handle.
TEST(FactsText, Slugify) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"Rock 'n' Roll", "rock-n-roll"}, {"déjà vu", "d-j-vu"}, {"  --AC/DC--  ", "ac-dc"},
                 {"아이유", ""},                   {"99 Luftballons", "99-luftballons"}, {"", ""}};
    for (const auto& c : cases) EXPECT_EQ(slugify(c.in), c.out) << c.in;
}

TEST(FactsText, LinksAndJoins) {
    // Only a lower-case href with a quoted value counts, so the bare /c and the upper-case HREF
    // are passed over.
    EXPECT_EQ(extract_links("<a href=\"/a\">x</a><a href='/b'>y</a><a href=/c>z</a><A HREF=\"/d\">"), (Texts{"/a", "/b"}));
    EXPECT_EQ(extract_links("<a href=\"/open to the end"), (Texts{"/open to the end"}));
    // Without a closing quote the rest of the text is the link, even when nothing is left. That
    // yields a list holding one empty string, unlike the empty list expected from the next line.
    EXPECT_EQ(extract_links("<a href=\""), Texts{""});
    EXPECT_EQ(extract_links("href"), Texts{});
    EXPECT_EQ(extract_links("href=\"\""), Texts{""});

    EXPECT_EQ(join_url("https://s", "/facts/x"), "https://s/facts/x");
    EXPECT_EQ(join_url("https://s", "facts/x"), "https://s/facts/x");
    // An address with its own scheme replaces the base. Anything else is appended, with a slash
    // put in if it has none, so "//x" is not read as another host and "htt" is just a short path.
    EXPECT_EQ(join_url("https://s", "http://other/x"), "http://other/x");
    EXPECT_EQ(join_url("https://s", "//x"), "https://s//x");
    EXPECT_EQ(join_url("https://s", "htt"), "https://s/htt");
}

TEST(FactsText, ElementsAndCleaning) {
    // The tag name matches in either case but as a whole, so path is not taken for p. The last
    // paragraph is never closed and is dropped.
    EXPECT_EQ(element_texts("<P class=x>One</p><p>Two</P><path d=\"x\"/><p>Three", "p"), (Texts{"One", "Two"}));
    // Nesting is not followed: the first closing tag ends the element, and the inner opening tag
    // stays in its text.
    EXPECT_EQ(element_texts("<li>a<li>b</li><li>c</li>", "li"), (Texts{"a<li>b", "c"}));
    // The style block stays because only the named tag is removed.
    EXPECT_EQ(remove_blocks_nocase("x<SCRIPT>y</Script>z<style>q", "script"), "xz<style>q");
    // Inline tags vanish without leaving a blank, so "wor" and "ld" join into "world", while a
    // script loses its contents as well. Runs of blanks shrink to one, and the blank from the last
    // entity is trimmed from the end.
    EXPECT_EQ(clean_fact_text("<p>Hello <b>wor</b>ld&rsquo;s <script>bad()</script> \n end&amp;&nbsp;</p>"),
              "Hello world\u2019s end&");
    EXPECT_EQ(clean_fact_text("<STYLE>p{}</STYLE>&ldquo;Quoted&rdquo; &#x41;"), "\u201CQuoted\u201D A");
}

TEST(FactsText, SongtellPageAndDescription) {
    // A paragraph needs both length and a blank: the second is too short, and the third is long
    // but a single word.
    EXPECT_EQ(parse_songtell_page(songtell_page({kLong1, "Too short to keep.", "NoSpacesAtAllInThisVeryLongParagraphOfText"})),
              Texts{kLong1});
    std::string description = "<meta name=\"description\" content=\"A song about leaving the old town behind.\">";
    // The description is a fallback, used here because no paragraph was good enough.
    EXPECT_EQ(parse_songtell_page(songtell_page({"short"}, description)),
              Texts{"A song about leaving the old town behind."});
    // Tag and attribute names match in any case and either kind of quote will do, but the value
    // keeps its own case.
    EXPECT_EQ(parse_songtell_page(songtell_page({}, "<META NAME=\"DESCRIPTION\" CONTENT='Keeps Its Case In The Value'>")),
              Texts{"Keeps Its Case In The Value"});
    // This text is 19 characters long and is refused, while the 27 characters of the case before
    // are accepted.
    EXPECT_EQ(parse_songtell_page(songtell_page({}, "<meta name=\"description\" content=\"Nineteen characters\">")),
              Texts{});
    EXPECT_EQ(parse_songtell_page(songtell_page({}, "<meta name=\"description\" content=unquoted>")), Texts{});
}

TEST(FactsText, DescriptionPiecesAndFilter) {
    // A single line break becomes a blank, and an empty line starts a new piece. Further empty
    // lines add no empty pieces.
    EXPECT_EQ(split_description("A\nb\n\nC\n\n\n\nD "), (Texts{"A b", "C", "D"}));
    Texts facts = {"Exactly twelve", "EXACTLY TWELVE", "Eleven char", "Another good fact", "exactly twelve"};
    // Repeats are recognised regardless of case and the first spelling wins. "Eleven char" falls
    // out because its 11 characters are too few; "Fact number 0" below passes with 13.
    EXPECT_EQ(filter_facts(facts), (Texts{"Exactly twelve", "Another good fact"}));
    Texts many;
    for (int i = 0; i < 50; ++i) many.push_back("Fact number " + std::to_string(i));
    auto kept = filter_facts(many);
    // All 50 texts differ and are long enough, so the loss of ten comes from a cap, and the last
    // one kept shows that the first 40 stay in order.
    ASSERT_EQ(kept.size(), 40u);
    EXPECT_EQ(kept.back(), "Fact number 39");
}

TEST(Songtell, SongPageFirst) {
    Fake f;
    // The path is the artist's slug followed by the title's slug.
    f.server.on("/the-band/blue-morning", Reply::html(songtell_page({kLong1, kLong2})));
    auto r = f.ask("The Band", "Blue Morning", "songtell");
    ASSERT_TRUE(r) << text_of(r);
    // The JSON is compared as text, so the order of the keys is checked too.
    EXPECT_EQ(to_json(*r).dump(), "{\"source\":\"songtell\",\"sourceUrl\":\"" + f.base +
                                      "/the-band/blue-morning\",\"facts\":[\"" + kLong1 + "\",\"" + kLong2 + "\"]}");
    // A single request shows that the artist page is left alone when the song page has facts.
    EXPECT_EQ(f.server.count(), 1u);
    EXPECT_EQ(f.server.requests().at(0).header("User-Agent"), std::string(kBrowserAgent));
}

TEST(Songtell, ArtistPageLinks) {
    {  // the song page has nothing: the first link of the artist page that ends in the title's slug
        Fake f;
        f.server.on("/the-band/blue-morning", Reply::html(songtell_page({"short"})));
        // The remix and "-2" links contain the slug without ending in it. The third link matches
        // because slashes at its end are ignored in the comparison, yet they stay in the request
        // and in source_url.
        f.server.on("/the-band", Reply::html("<a href=\"/the-band/blue-morning-remix\">r</a>"
                                             "<a href=\"/the-band/other\">o</a>"
                                             "<a href=\"" + f.base + "/meaning/blue-morning//\">m</a>"
                                             "<a href=\"/the-band/blue-morning-2\">x</a>"));
        f.server.on("/meaning/blue-morning//", Reply::html(songtell_page({kLong2})));
        auto r = f.ask("The Band", "Blue Morning", "songtell");
        ASSERT_TRUE(r) << text_of(r);
        EXPECT_EQ(r->source_url, f.base + "/meaning/blue-morning//");
        EXPECT_EQ(r->facts, Texts{kLong2});
    }
    {  // only the first matching link is tried
        Fake f;
        // No song page is scripted in this block, so a missing one leads to the artist page just
        // as one without facts does.
        f.server.on("/the-band", Reply::html("<a href=\"/x/blue-morning\">a</a><a href=\"/y/blue-morning\">b</a>"));
        f.server.on("/x/blue-morning", Reply::html(songtell_page({})));
        f.server.on("/y/blue-morning", Reply::html(songtell_page({kLong1})));
        EXPECT_EQ(text_of(f.ask("The Band", "Blue Morning", "songtell")), "Not found: song not found");
        EXPECT_EQ(f.server.count("/y/blue-morning"), 0u);
    }
    {  // no artist page
        Fake f;
        // A 503 from the artist page is reported as a missing song and not as "HTTP 503", which is
        // what the songfacts search gives.
        f.server.on("/the-band", Reply::html("busy", 503));
        EXPECT_EQ(text_of(f.ask("The Band", "Blue Morning", "songtell")), "Not found: song not found");
    }
}

TEST(Songtell, WithoutAnArtistNeverAsksTheFrontPage) {
    // All three have an empty slug: no text, blanks, and text without Latin letters. The artist
    // path would then be the front page, whose link fits the title but belongs to someone else.
    for (std::string artist : {"", "  ", "아이유"}) {
        Fake f;
        f.server.on("/", Reply::html("<a href=\"/someone-else/blue-morning\">x</a>"));
        f.server.on("/someone-else/blue-morning", Reply::html(songtell_page({kLong1})));
        EXPECT_EQ(text_of(f.ask(artist, "Blue Morning", "songtell")), "Not found: song not found");
        EXPECT_EQ(f.server.count(), 0u) << artist;
    }
}

TEST(Songfacts, SearchThenFactsOfTheArtist) {
    Fake f;
    // The artist's slug is "the-moonlighters". The first link is no facts link and the next names
    // someone else, so the choice falls on "the-the-moonlighters", which contains the slug.
    f.server.on("/search/songs/Blue Morning",
                Reply::html("<a href=\"/songs/x\">s</a><a href=\"/facts/someone/blue-morning\">1</a>"
                            "<a href=\"/facts/the-the-moonlighters/blue-morning\">2</a>"
                            "<a href=\"/facts/moonlighters-band/blue-morning\">3</a>"));
    f.server.on("/facts/the-the-moonlighters/blue-morning",
                Reply::html(songfacts_page({kLong1, "Too short here", "<b>Bold</b> fact with &amp; an entity inside",
                                            "NoSpaceButLongEnoughToPassTheLength"})));
    auto r = f.ask("The Moonlighters", " Blue Morning ", "songfacts");
    ASSERT_TRUE(r) << text_of(r);
    // The second item is too short and the fourth has no blank. Tags are gone and the entity is
    // decoded in the text that was kept.
    EXPECT_EQ(r->facts, (Texts{kLong1, "Bold fact with & an entity inside"}));
    EXPECT_EQ(r->source_url, f.base + "/facts/the-the-moonlighters/blue-morning");
    // The route above is written with a plain blank, while target keeps the path as sent. This
    // checks the encoding and that the blanks around the title were trimmed.
    EXPECT_EQ(f.server.requests().at(0).target, "/search/songs/Blue%20Morning");

    // One slug inside the other also matches, and without an artist the first link is taken.
    Fake g;
    g.server.on("/search/songs/x", Reply::html("<a href=\"/facts/someone/x\">1</a><a href=\"/facts/moonlighters/x\">2</a>"));
    g.server.on("/facts/moonlighters/x", Reply::html(songfacts_page({kLong2})));
    g.server.on("/facts/someone/x", Reply::html(songfacts_page({kLong1})));
    // "moonlighters" lies inside "the-moonlighters-band", and in the next call "moonlight" lies
    // inside "moonlighters". "sunrise" matches neither link, which has an error text of its own.
    EXPECT_EQ(text_of(g.ask("The Moonlighters Band", "x", "songfacts")), "OK 1 " + g.base + "/facts/moonlighters/x");
    EXPECT_EQ(text_of(g.ask("Moonlight", "x", "songfacts")), "OK 1 " + g.base + "/facts/moonlighters/x");
    EXPECT_EQ(text_of(g.ask("Sunrise", "x", "songfacts")), "Not found: no result for this artist");
    auto first = g.ask("", "x", "songfacts");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->facts, Texts{kLong1});
}

TEST(Songfacts, ErrorTexts) {
    struct Row {
        const char* name;
        std::vector<std::pair<std::string, Reply>> routes;
        // The texts tell the stages apart: "song not found" when the search has no facts link, "no
        // facts" when the page lacks the list, and "no facts found" when the list has nothing that
        // passes the filter.
        std::string expected;
    } rows[] = {
        {"search 404", {}, "Not found: not found"},
        {"search refused", {{"/search/songs/x", Reply::status_only(503)}}, "HTTP 503"},
        {"no facts links", {{"/search/songs/x", Reply::html("<a href=\"/songs/x\">")}}, "Not found: song not found"},
        {"facts page without the list",
         {{"/search/songs/x", Reply::html("<a href=\"/facts/a/x\">")}, {"/facts/a/x", Reply::html("<ul><li>x</li></ul>")}},
         "Not found: no facts"},
        {"facts page gone",
         {{"/search/songs/x", Reply::html("<a href=\"/facts/a/x\">")}, {"/facts/a/x", Reply::status_only(410)}},
         "HTTP 410"},
        {"only short facts",
         {{"/search/songs/x", Reply::html("<a href=\"/facts/a/x\">")}, {"/facts/a/x", Reply::html(songfacts_page({"a b"}))}},
         "Not found: no facts found"},
    };
    for (auto& row : rows) {
        // A new Fake for each row keeps the routes of one row from answering the requests of
        // another.
        Fake f;
        for (auto& [path, reply] : row.routes) f.server.on(path, reply);
        EXPECT_EQ(text_of(f.ask("a", "x", "songfacts")), row.expected) << row.name;
    }
    Fake f;
    EXPECT_EQ(text_of(f.ask("a", "x", "lyricsdb")), "unknown facts provider: lyricsdb");
    SongServices nowhere = SongServices::all_at(qlr::testing::refused_address());
    // Nothing accepts connections at that address. Only the prefix is compared, as the rest comes
    // from the underlying failure.
    EXPECT_TRUE(text_of(fetch_song_facts("a", "x", "songfacts", nowhere)).starts_with("network: "));
}

TEST(GeniusFacts, DescriptionPieces) {
    Fake f;
    // The album comes first and has a numeric id too, so the request for song 42 shows that hits
    // of other types are skipped.
    json hits = json::array({json{{"type", "album"}, {"result", {{"id", 1}}}},
                             fx::genius_song_hit("Song", "Artist", "https://genius.com/Artist-song-lyrics", 42)});
    f.server.on("/api/search/multi", Reply::json(fx::genius_search(json::array({fx::genius_section("top_hit", hits)})).dump()));
    f.server.on("/api/songs/42", Reply::json(fx::genius_song("First piece\nwith a line break.\n\n\n\nSecond piece here.  ").dump()));
    auto r = f.ask(" Artist ", " Song ", "genius");
    ASSERT_TRUE(r) << text_of(r);
    EXPECT_EQ(to_json(*r).dump(),
              R"({"source":"genius","sourceUrl":"https://genius.com/Artist-song-lyrics","facts":["First piece with a line break.","Second piece here."]})");
    auto seen = f.server.requests();
    ASSERT_EQ(seen.size(), 2u);
    // The title goes before the artist, both trimmed.
    EXPECT_EQ(seen[0].query(), "q=Song%20Artist");
    EXPECT_EQ(seen[1].query(), "text_format=plain");
    for (const auto& s : seen) {
        EXPECT_EQ(s.header("Accept"), "application/json");
        EXPECT_EQ(s.header("User-Agent"), std::string(kBrowserAgent));
    }
}

TEST(GeniusFacts, ErrorTexts) {
    // Wraps the hits in one section named "song", where the test above uses "top_hit".
    auto search_with = [](json hits) {
        return Reply::json(fx::genius_search(json::array({fx::genius_section("song", std::move(hits))})).dump());
    };
    struct Row {
        const char* name;
        std::vector<std::pair<std::string, Reply>> routes;
        // Statuses 403 and 429 count as blocked, and so does an HTML page sent with 200, while 500
        // keeps its plain text. In the row with a text id the second hit is usable and scripted,
        // so the error shows that the search does not move on past the first song hit.
        std::string expected;
    } rows[] = {
        {"bot page", {{"/api/search/multi", Reply::html("<html>Are you human?</html>")}},
         "blocked: Genius 가 접근을 막았습니다(봇 확인 페이지, HTTP 200)"},
        {"forbidden", {{"/api/search/multi", Reply::json("{}", 403)}}, "blocked: Genius 가 접근을 막았습니다(봇 확인 페이지, HTTP 403)"},
        {"too many", {{"/api/search/multi", Reply::json("{}", 429)}}, "blocked: Genius 가 접근을 막았습니다(봇 확인 페이지, HTTP 429)"},
        {"server error", {{"/api/search/multi", Reply::json("{}", 500)}}, "HTTP 500"},
        {"no song hit", {{"/api/search/multi", search_with(json::array())}}, "Not found: song not found"},
        {"first song hit with a text id",
         {{"/api/search/multi", search_with(json::array({fx::genius_song_hit("S", "A", "u", "42"), fx::genius_song_hit("S", "A", "u", 43)}))},
          {"/api/songs/43", Reply::json(fx::genius_song("A description that would do.").dump())}},
         "Not found: song not found"},
        {"question mark",
         {{"/api/search/multi", search_with(json::array({fx::genius_song_hit("S", "A", "u", 7)}))},
          {"/api/songs/7", Reply::json(fx::genius_song(" ? ").dump())}},
         "Not found: no description"},
        {"description missing",
         {{"/api/search/multi", search_with(json::array({fx::genius_song_hit("S", "A", "u", 7)}))},
          {"/api/songs/7", Reply::json(R"({"response":{"song":{}}})")}},
         "Not found: no description"},
        {"short pieces", {{"/api/search/multi", search_with(json::array({fx::genius_song_hit("S", "A", "u", 7)}))},
                          {"/api/songs/7", Reply::json(fx::genius_song("Too short\n\nalso").dump())}},
         "Not found: no facts found"},
    };
    for (auto& row : rows) {
        Fake f;
        for (auto& [path, reply] : row.routes) f.server.on(path, reply);
        EXPECT_EQ(text_of(f.ask("A", "S", "genius")), row.expected) << row.name;
    }
    Fake bad;
    // Sent as JSON but not parseable, this counts as a network failure and not as a bot page.
    bad.server.on("/api/search/multi", Reply::json("{not json"));
    EXPECT_TRUE(text_of(bad.ask("A", "S", "genius")).starts_with("network: "));
}
