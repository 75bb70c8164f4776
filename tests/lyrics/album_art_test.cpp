/*
 * Looks up cover art through a scripted HTTP server and checks both the returned bytes and the
 * requests that were made. A test builds a Fake, which starts the server and points the service
 * addresses at it, scripts replies by path, and then calls art or album_art_urls. Paths without a
 * reply matter as much as those with one, since a source that finds nothing hands over to the
 * next. The request log then shows which sources were asked, in what order and with which query.
 * Replies must be set before the lookup, because it runs to its end inside the call.
 */
#include <gtest/gtest.h>

#include "core/text.hpp"
#include "fakes/scripted_server.hpp"
#include "fakes/song_fixtures.hpp"
#include "lyrics/album_art.hpp"
#include "lyrics/fetch.hpp"

using namespace qlr;
using namespace qlr::song;
using qlr::testing::Reply;
using qlr::testing::ScriptedServer;
namespace fx = qlr::testing::fixtures;
using nlohmann::json;

namespace {

// The length is given because the bytes include NULs: built from the bare literal, the string
// would stop after four bytes. The count is 4 marker bytes, 2 length bytes, 4 letters and 2 more,
// 12 in all.
const std::string kJpeg("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01", 12);
// A PNG signature of 8 bytes, two NULs and a five-letter tail make 15. It differs from kJpeg, so a
// comparison tells which of the two pictures came back.
const std::string kSmall("\x89PNG\r\n\x1A\n\x00\x00small", 15);

// Member order matters: base is initialised by starting the server, so server has to be declared
// before it. The token callback keeps a pointer to this object, so a Fake must stay in place while
// a lookup runs.
struct Fake {
    ScriptedServer server;
    SongServices hosts;
    std::string base;
    int token_reads = 0;
    std::optional<std::string> token;

    // hosts is filled in the body, since the address it needs is known only once start has
    // returned.
    Fake() : base(server.start()) { hosts = SongServices::all_at(base); }
    // Reads the token at call time, so a test can change it between lookups, and counts the reads
    // to show whether the token was wanted at all. An empty optional stands for no token.
    TokenFn token_fn() {
        return [this] {
            ++token_reads;
            return token;
        };
    }
    // An empty string back means that no source had a cover. The size is the wanted edge in
    // pixels, which sources map to the sizes they offer.
    std::string art(std::vector<std::string> order, std::string artist = "Artist", std::string title = "Song",
                    std::uint32_t size = 1000) {
        return album_art(artist, title, size, order, hosts, token_fn());
    }
    // Paths come without their query, in request order, so one comparison covers which addresses
    // were asked, how often and in what sequence.
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const auto& s : server.requests()) out.push_back(s.path);
        return out;
    }
};

using Paths = std::vector<std::string>;

}  // namespace

TEST(AlbumArt, ProviderOrderByRequests) {
    {  // an empty order means iTunes (albums, then songs), Deezer and the Cover Art Archive
        Fake f;
        // A token is set so that the zero reads below prove Discogs is left out of the default
        // order, not merely skipped for want of a token.
        f.token = "tok";
        // Nothing is scripted, so no source finds a cover and the walk goes through the whole
        // default order.
        EXPECT_EQ(f.art({}), "");
        EXPECT_EQ(f.paths(), (Paths{"/search", "/search", "/search/album", "/ws/2/release/"}));
        EXPECT_EQ(f.token_reads, 0);
        auto searches = f.server.requests("/search");
        EXPECT_EQ(searches[0].query(), "term=Artist%20Song&entity=album&limit=8");
        EXPECT_EQ(searches[1].query(), "term=Artist%20Song&entity=song&limit=8");
    }
    {  // Discogs without a token asks nobody
        Fake f;
        EXPECT_EQ(f.art({"discogs"}), "");
        EXPECT_EQ(f.server.count(), 0u);
        EXPECT_EQ(f.token_reads, 1);
        // A token of blanks counts as no token: still no request goes out.
        f.token = " \n";
        EXPECT_EQ(f.art({"discogs"}), "");
        EXPECT_EQ(f.server.count(), 0u);
    }
    {  // unknown keys are skipped; the first image ends the walk
        Fake f;
        f.server.on("/search/album",
                    Reply::json(fx::deezer_search(json::array({fx::deezer_album("Song", "Artist", f.base + "/xl.jpg")}))
                                    .dump()));
        f.server.on("/xl.jpg", Reply::bytes(kJpeg));
        // "foo" costs no request, Deezer supplies the image, and iTunes is not asked although it
        // is in the order.
        EXPECT_EQ(f.art({"foo", "deezer", "itunes"}), kJpeg);
        EXPECT_EQ(f.paths(), (Paths{"/search/album", "/xl.jpg"}));
    }
}

TEST(AlbumArt, ItunesSizesAndMatching) {
    // The wanted size is held between 100 and 1500 before it goes into the address: 50 becomes
    // 100, 1000 stays, 4000 becomes 1500.
    struct Case {
        std::uint32_t size;
        const char* path;
    } cases[] = {{50, "/a/100x100bb.jpg"}, {1000, "/a/1000x1000bb.jpg"}, {4000, "/a/1500x1500bb.jpg"}};
    for (const auto& c : cases) {
        Fake f;
        // The first entry fails on the artist, the second on the album although its track name
        // fits, and the third has a number for artwork. The last is taken: "The Artist" matches
        // "Artist", and its track name "x" does not count in an album search.
        json results = json::array({
            fx::itunes_result("Other Band", "Song", "Song", f.base + "/wrong/100x100bb.jpg"),
            fx::itunes_result("Artist", "Song", "Another Album", f.base + "/wrong/100x100bb.jpg"),
            fx::itunes_result("Artist", "Song", "Song (Deluxe)", 100),  // no string artwork
            fx::itunes_result("The Artist", "x", "Song", f.base + "/a/100x100bb.jpg"),
        });
        f.server.on("/search", Reply::json(fx::itunes_results(results).dump()));
        f.server.on(c.path, Reply::bytes(kJpeg));
        EXPECT_EQ(f.art({"itunes"}, "Artist", "Song", c.size), kJpeg) << c.size;
        // Two requests show that the rejected entries cost no download and that the listed 100 px
        // address was rewritten before it was fetched.
        EXPECT_EQ(f.paths(), (Paths{"/search", c.path})) << c.size;
    }
    {  // the song search matches on the track name
        Fake f;
        // Both searches use the same path, so the replies are queued: the empty list answers the
        // album search, the second reply the song search. There the album "Album" does not fit,
        // but the track "Song" does.
        f.server.script("/search", {Reply::json(fx::itunes_results(json::array()).dump()),
                                    Reply::json(fx::itunes_results(json::array({fx::itunes_result(
                                                    "Artist", "Song", "Album", f.base + "/s/100x100bb.jpg")}))
                                                    .dump())});
        f.server.on("/s/1000x1000bb.jpg", Reply::bytes(kJpeg));
        EXPECT_EQ(f.art({"itunes"}), kJpeg);
    }
}

TEST(AlbumArt, ItunesFallsBackToTheSmallImageOnlyWhenItIsOne) {
    auto one_result = [](Fake& f, const std::string& name) {
        return fx::itunes_result("Artist", "Song", "Song", f.base + "/" + name + "/100x100bb.jpg");
    };
    {  // the resized picture is missing: the 100 px one
        Fake f;
        f.server.on("/search", Reply::json(fx::itunes_results(json::array({one_result(f, "a")})).dump()));
        // The 404 carries a body on purpose: a body alone does not make the answer a picture.
        f.server.on("/a/1000x1000bb.jpg", Reply::bytes("nope", "text/plain", 404));
        f.server.on("/a/100x100bb.jpg", Reply::bytes(kSmall, "image/png"));
        EXPECT_EQ(f.art({"itunes"}), kSmall);
    }
    {  // an error page or a page that is no image never becomes the cover
        Fake f;
        f.server.on("/search",
                    Reply::json(fx::itunes_results(json::array({one_result(f, "a"), one_result(f, "b"),
                                                                one_result(f, "c")}))
                                    .dump()));
        // Entry a fails on its status although the bytes are an image, and entry b on its content
        // although the status is fine. The walk then goes on to the next search result, c.
        f.server.on("/a/100x100bb.jpg", Reply::bytes(kSmall, "image/png", 500));
        f.server.on("/b/100x100bb.jpg", Reply::html("<html>blocked</html>"));
        f.server.on("/c/1000x1000bb.jpg", Reply::bytes(kJpeg));
        EXPECT_EQ(f.art({"itunes"}), kJpeg);
    }
    {  // an empty small image ends the iTunes source; the next source runs
        Fake f;
        f.server.on("/search", Reply::json(fx::itunes_results(json::array({one_result(f, "a"), one_result(f, "b")})).dump()));
        // An empty picture with a good status is not treated like a failed one: it stops the walk
        // through the iTunes results, so b's cover stays unrequested. Deezer then has nothing,
        // which leaves the empty string.
        f.server.on("/a/100x100bb.jpg", Reply::bytes("", "image/png"));
        f.server.on("/b/1000x1000bb.jpg", Reply::bytes(kJpeg));
        EXPECT_EQ(f.art({"itunes", "deezer"}), "");
        EXPECT_EQ(f.server.count("/b/1000x1000bb.jpg"), 0u);
        EXPECT_EQ(f.server.count("/search/album"), 1u);
    }
}

TEST(AlbumArt, DeezerCoversInOrderAndOnlyWebAddresses) {
    Fake f;
    // The first entry fails on the title and the second on the artist. The third matches despite
    // "(Single)"; its first cover is a file address and its next is empty, so the medium one is
    // fetched.
    json data = json::array({
        fx::deezer_album("Different", "Artist", f.base + "/wrong.jpg"),
        fx::deezer_album("Song", "Somebody", f.base + "/wrong.jpg"),
        fx::deezer_album("Song (Single)", "Artist", "file:///etc/passwd", "", f.base + "/medium.jpg"),
    });
    f.server.on("/search/album", Reply::json(fx::deezer_search(data).dump(), 500));  // the status is not read
    f.server.on("/medium.jpg", Reply::bytes(kJpeg));
    EXPECT_EQ(f.art({"deezer"}), kJpeg);
    // Neither wrong.jpg nor the file address shows up as a request.
    EXPECT_EQ(f.paths(), (Paths{"/search/album", "/medium.jpg"}));
    EXPECT_EQ(f.server.requests().at(0).query(), "q=Artist%20Song&limit=8");
}

TEST(AlbumArt, CoverArtArchiveFronts) {
    Fake f;
    // The number 42 among the release ids is passed over, as no request is made for it.
    f.server.on("/ws/2/release/", Reply::json(fx::musicbrainz_releases({42, "r1", "r2"}).dump()));
    f.server.on("/release/r1/front-1200", Reply::status_only(404));
    f.server.on("/release/r1/front-500", Reply::status_only(404));
    f.server.on("/release/r2/front-500", Reply::bytes(kJpeg));
    EXPECT_EQ(f.art({"caa"}), kJpeg);
    // For a wanted size of 1000, a release is asked for its 1200 front and then its 500 front
    // before the next release gets a turn. The 1200 front of r2 has no scripted reply, so the 500
    // one supplies the image.
    EXPECT_EQ(f.paths(), (Paths{"/ws/2/release/", "/release/r1/front-1200", "/release/r1/front-500",
                                "/release/r2/front-1200", "/release/r2/front-500"}));
}

TEST(AlbumArt, MusicBrainzPhrasesCannotBeBrokenOutOf) {
    // With no artist the whole artist clause is dropped, since an empty phrase would ask for
    // something else than any artist.
    EXPECT_EQ(musicbrainz_query("", "Song"), "release:\"Song\"");
    // Both names are trimmed, and quotes and backslashes inside them gain a backslash, so the
    // closing quote of a phrase is the one the function wrote.
    EXPECT_EQ(musicbrainz_query(" The Band ", " Say \"Hi\" \\ x "),
              "release:\"Say \\\"Hi\\\" \\\\ x\" AND artist:\"The Band\"");
    // The quote after a is escaped, so OR and the second artist: stay words of one phrase and do
    // not become query operators.
    EXPECT_EQ(musicbrainz_query("a\" OR artist:\"b", "t"), "release:\"t\" AND artist:\"a\\\" OR artist:\\\"b\"");

    Fake f;
    // The cover itself is of no interest here, only the query that was sent, so the result is
    // dropped.
    f.art({"caa"}, "", "Song");
    EXPECT_EQ(f.server.requests().at(0).query(),
              "query=" + percent_encode("release:\"Song\"") + "&fmt=json&limit=5");
}

TEST(AlbumArt, DiscogsTokenOnTheSearchOnlyAndNoSpacer) {
    Fake f;
    f.token = "secret-token";
    // The empty entry, the spacer and the null are passed over. The spacer has a reply ready, so
    // its absence from the paths means that it was filtered out by its address and not after a
    // failed download.
    f.server.on("/database/search",
                Reply::json(fx::discogs_results({"", f.base + "/img/spacer.gif", nullptr, f.base + "/img/cover.jpg"})
                                .dump()));
    f.server.on("/img/spacer.gif", Reply::bytes("GIF89a", "image/gif"));
    f.server.on("/img/cover.jpg", Reply::bytes(kJpeg));
    EXPECT_EQ(f.art({"discogs"}), kJpeg);
    EXPECT_EQ(f.paths(), (Paths{"/database/search", "/img/cover.jpg"}));
    auto seen = f.server.requests();
    EXPECT_EQ(seen[0].header("Authorization"), "Discogs token=secret-token");
    EXPECT_EQ(seen[0].query(), "q=Artist%20Song&type=release&per_page=5");
    // Search and image share one host in this test, so the missing header shows that the token
    // belongs to the search request and not to the host.
    EXPECT_FALSE(seen[1].has_header("Authorization"));
}

TEST(AlbumArt, ImagesAreCapped) {
    Fake f;
    f.server.on("/search/album",
                Reply::json(fx::deezer_search(json::array({fx::deezer_album("Song", "Artist", f.base + "/huge.jpg",
                                                                            f.base + "/big.jpg")}))
                                .dump()));
    // One byte over the cap makes this download fail. That costs only this size: the next cover of
    // the same album is tried.
    f.server.on("/huge.jpg", Reply::bytes(std::string(kBodyCap + 1, 'x')));
    f.server.on("/big.jpg", Reply::bytes(kJpeg));
    EXPECT_EQ(f.art({"deezer"}), kJpeg);
}

TEST(AlbumArtUrls, SongsThenAlbumsUpToMax) {
    {
        Fake f;
        // With a limit of 3: the first address is kept, its repeat dropped, the two /v entries
        // dropped although their names contain "Artist", and Nobody fails the artist test. Then 2
        // is kept, the entry without artwork skipped and 3 kept, which fills the list before 4.
        // The fake ignores the limit in the query, so the function's own limit is what counts.
        json songs = json::array({
            fx::itunes_result("Artist", "a", "x", f.base + "/1/100x100bb.jpg"),
            fx::itunes_result("Artist", "b", "x", f.base + "/1/100x100bb.jpg"),  // listed once
            fx::itunes_result("Various Artists", "c", "x", f.base + "/v/100x100bb.jpg"),
            fx::itunes_result("Artist Compilation", "c", "x", f.base + "/v/100x100bb.jpg"),
            fx::itunes_result("Nobody", "c", "x", f.base + "/n/100x100bb.jpg"),
            fx::itunes_result("Artist", "d", "x", f.base + "/2/100x100bb.jpg"),
            fx::itunes_result("Artist", "e", "x"),
            fx::itunes_result("Artist", "f", "x", f.base + "/3/100x100bb.jpg"),
            fx::itunes_result("Artist", "g", "x", f.base + "/4/100x100bb.jpg"),
        });
        f.server.on("/search", Reply::json(fx::itunes_results(songs).dump()));
        auto urls = album_art_urls("Artist", "Song", 600, 3, f.hosts);
        EXPECT_EQ(urls, (std::vector<std::string>{f.base + "/1/600x600bb.jpg", f.base + "/2/600x600bb.jpg",
                                                  f.base + "/3/600x600bb.jpg"}));
        ASSERT_EQ(f.server.count("/search"), 1u);  // three from the songs: no album search
        EXPECT_EQ(f.server.requests().at(0).query(), "term=Artist%20Song&entity=song&limit=3");
    }
    {
        Fake f;
        // A failed song search is not the end: the album search still runs. With no artist given,
        // an entry by "x" is accepted.
        f.server.script("/search", {Reply::status_only(503),
                                    Reply::json(fx::itunes_results(json::array({fx::itunes_result(
                                                    "x", "y", "z", f.base + "/a/100x100bb.jpg")}))
                                                    .dump())});
        auto urls = album_art_urls("", "Song", 50, 100, f.hosts);
        EXPECT_EQ(urls, std::vector<std::string>{f.base + "/a/100x100bb.jpg"});
        auto seen = f.server.requests();
        ASSERT_EQ(seen.size(), 2u);
        // A maximum of 100 is asked for as 25 per search, and the empty artist leaves no stray
        // space in the term.
        EXPECT_EQ(seen[0].query(), "term=Song&entity=song&limit=25");
        EXPECT_EQ(seen[1].query(), "term=Song&entity=album&limit=25");
    }
    {
        Fake f;
        f.server.on("/search", Reply::json(fx::itunes_results(json::array({fx::itunes_result(
                                               "x", "y", "z", f.base + "/a/100x100bb.jpg")}))
                                               .dump()));
        // A maximum of 0 returns nothing but still sends a search, whose limit is raised to 1.
        EXPECT_TRUE(album_art_urls("", "Song", 100, 0, f.hosts).empty());
        EXPECT_EQ(f.server.requests().at(0).query(), "term=Song&entity=song&limit=1");
    }
}
