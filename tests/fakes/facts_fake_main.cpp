// The song-facts and encyclopedia sites as one loopback process, for the end-to-end tests of
// the facts tab: prints its base address on one line, then serves until its standard input
// closes. It knows one song, "Harborline - Paper Lanterns", from the album "Night Ferry":
//
//   Songfacts   the title search lists another artist's page first, then Harborline's;
//               both pages hold facts.
//   Songtell    Harborline's song page.
//   Genius      answers as a bot check does (HTTP 403), so its section shows as blocked.
//   Wikipedia   /w/api.php in English, /ko/w/api.php in Korean (point "wikipedia-ko" at the
//               base address followed by "/ko"): the song, the album and the band.
//   iTunes      the song's album, for the album lookup.
//
// Every other path answers 404, and a request that names "Outage" answers 503, as a site that
// is down does.

#include <iostream>
#include <string>

#include "fakes/fake_server.hpp"
#include "fakes/song_fixtures.hpp"

namespace fx = qlr::testing::fixtures;

namespace {

std::string list_page(const std::vector<std::string>& items, const std::string& list_class) {
    std::string page = "<html><body><h1>Songfacts</h1><ul class=\"" + list_class + "\">";
    for (const auto& i : items) page += "<li>" + i + "</li>";
    return page + "</ul></body></html>";
}

std::string wiki(const std::string& query, bool korean) {
    auto has = [&](const char* w) { return query.find(w) != std::string::npos; };
    if (has("album")) {
        return fx::wikipedia_answer(
                   {{"11", korean ? "Night Ferry (음반)" : "Night Ferry (album)",
                     korean ? "《Night Ferry》는 하버라인의 두 번째 정규 음반이다.\n밤배를 타고 떠나는 여행을 주제로 한 열 곡이 실려 있다."
                            : "Night Ferry is the second studio album by the band Harborline.\nIt holds ten songs about a journey by night boat.",
                     1, "https://en.wikipedia.org/wiki/Night_Ferry"}})
            .dump();
    }
    if (has("Paper Lanterns")) {
        return fx::wikipedia_answer(
                   {{"12", korean ? "Paper Lanterns (노래)" : "Paper Lanterns (song)",
                     korean ? "〈Paper Lanterns〉는 하버라인의 노래로, 음반 《Night Ferry》의 첫 곡이다.\n강물에 띄운 종이 등불처럼 떠나보내는 마음을 노래한다."
                            : "\"Paper Lanterns\" is a song by Harborline, the opening track of Night Ferry.\nIt sings of letting go, like "
                              "paper lanterns sent down a river.",
                     1, "https://en.wikipedia.org/wiki/Paper_Lanterns"}})
            .dump();
    }
    return fx::wikipedia_answer(
               {{"13", "Harborline",
                 korean ? "하버라인은 대한민국의 인디 밴드이다.\n2014년 부산에서 결성되었으며 바다와 항구를 노래한다."
                        : "Harborline is a South Korean indie band.\nThe band was formed in Busan in 2014 and sings of the sea and harbours.",
                 1, "https://en.wikipedia.org/wiki/Harborline"}})
        .dump();
}

}  // namespace

int main() {
    qlr::testing::FakeServer server;
    auto& svr = server.svr;
    server.down_for("Outage");
    svr.Get(R"(/search/songs/(.*))", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html><body><a href=\"/facts/river-choir/paper-lanterns\">River Choir</a>"
                        "<a href=\"/facts/harborline/paper-lanterns\">Harborline</a></body></html>",
                        "text/html");
    });
    svr.Get("/facts/harborline/paper-lanterns", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(list_page({"Harborline wrote this song on the night ferry between Busan and Jeju.",
                                   "The lanterns in the video were folded by the band's fans at a concert in 2019."},
                                  "songfacts-results"),
                        "text/html");
    });
    svr.Get("/facts/river-choir/paper-lanterns", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(list_page({"River Choir's song of the same name is a hymn sung at lantern festivals."}, "songfacts-results"),
                        "text/html");
    });
    svr.Get("/harborline/paper-lanterns", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html><body><p class=\"text\">The song is about saying goodbye to someone you love and "
                        "letting the memory float away.</p><p class=\"text\">The paper lantern stands for a wish "
                        "that lights up only once.</p></body></html>",
                        "text/html");
    });
    svr.Get(R"(/api/(.*))", [](const httplib::Request&, httplib::Response& res) {
        res.status = 403;
        res.set_content("<html><body>Checking your browser</body></html>", "text/html");
    });
    auto wiki_route = [](bool korean) {
        return [korean](const httplib::Request& req, httplib::Response& res) {
            res.set_content(wiki(req.get_param_value("gsrsearch"), korean), "application/json");
        };
    };
    svr.Get("/w/api.php", wiki_route(false));
    svr.Get("/ko/w/api.php", wiki_route(true));
    svr.Get("/search", [](const httplib::Request& req, httplib::Response& res) {
        if (req.get_param_value("entity") != "song") {
            res.status = 404;
            return;
        }
        res.set_content(fx::itunes_results({fx::itunes_result("Harborline", "Paper Lanterns", "Night Ferry")}).dump(),
                        "application/json");
    });
    std::cout << server.start() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
