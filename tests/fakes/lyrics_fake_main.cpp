// The five lyrics sites as one loopback process, for tests and benchmarks that drive the real
// program: prints its base address on one line, then serves until its standard input closes.
//
//   fake_lyrics_service song [DELAY_MS]  LRCLIB answers synced lyrics (with word times) and the
//                                        free lyrics API plain lyrics, for "Harborline - Paper
//                                        Lanterns" only; every other song and site is a miss.
//   fake_lyrics_service all [DELAY_MS]   every site has lyrics for every song (LRCLIB, NetEase
//                                        synced; the free API, ChartLyrics, Genius plain).
//   fake_lyrics_service karaoke          as "all", with a 60-line LRC whose every line has four
//                                        timed words, 2.5 s a line.
//
// DELAY_MS holds each site's lyrics answer back (the search steps before it answer at once).
// Every other path (video site, album art) answers 404. In every mode a request that names a
// song with "Outage" in it answers 503, as a site that is down does. Each request is printed
// on a line of its own ("GET /api/get?..."), after the base address, once it is answered.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "fakes/fake_server.hpp"
#include "fakes/song_fixtures.hpp"

namespace fx = qlr::testing::fixtures;

namespace {

const char* const kArtist = "Harborline";
const char* const kTitle = "Paper Lanterns";

// Lines one second apart from 0:01; the third and fifth carry word times.
std::string synced_lrc() {
    return "[ti:Paper Lanterns]\n[ar:Harborline]\n"
           "[00:01.00]Light the paper lanterns\n"
           "[00:02.00]Send them down the river\n"
           "[00:03.00]<00:03.00>One <00:03.40>by <00:03.70>one\n"
           "[00:04.00]\n"
           "[00:05.00]<00:05.00>They <00:05.30>drift <00:05.60>away\n"
           "[00:06.00]밤하늘에 띄운 작은 등불 하나가 천천히 흘러가요\n"
           "[00:07.00]Carry all the words we never said\n"
           "[00:08.00]Light the paper lanterns\n"
           "[00:09.00]Until the morning comes\n"
           "[00:10.00]And the river runs to sea\n";
}

std::string karaoke_lrc() {
    std::string out = "[ti:Long Song]\n";
    char buf[160];
    for (int i = 0; i < 60; ++i) {
        double t = 1.0 + i * 2.5;
        auto tag = [&](double at, char open, char close) {
            int m = static_cast<int>(at) / 60;
            double sec = at - m * 60;
            std::snprintf(buf, sizeof buf, "%c%02d:%05.2f%c", open, m, sec, close);
            return std::string(buf);
        };
        out += tag(t, '[', ']');
        for (int w = 0; w < 4; ++w) out += tag(t + w * 0.6, '<', '>') + "word" + std::to_string(i * 4 + w) + " ";
        out += "\n";
    }
    return out;
}

std::string plain_text() {
    return "Light the paper lanterns\nSend them down the river\nOne by one\n\nThey drift away\n"
           "밤하늘에 띄운 작은 등불 하나가 천천히 흘러가요\nCarry all the words we never said\n"
           "Light the paper lanterns\nUntil the morning comes\nAnd the river runs to sea";
}

}  // namespace

int main(int argc, char** argv) {
    const bool karaoke = argc > 1 && std::strcmp(argv[1], "karaoke") == 0;
    const bool all = karaoke || (argc > 1 && std::strcmp(argv[1], "all") == 0);
    const std::string lrc = karaoke ? karaoke_lrc() : synced_lrc();
    const auto delay = std::chrono::milliseconds(argc > 2 ? std::atoi(argv[2]) : 0);
    auto hold = [delay] {
        if (delay.count() > 0) std::this_thread::sleep_for(delay);
    };
    auto is_song = [](const std::string& artist, const std::string& title) {
        return artist == kArtist && title == kTitle;
    };
    auto json = [](httplib::Response& res, const nlohmann::json& body) {
        res.set_content(body.dump(), "application/json");
    };

    qlr::testing::FakeServer fake;
    auto& svr = fake.svr;
    svr.new_task_queue = [] { return new httplib::ThreadPool(16); };
    fake.down_for("Outage");
    std::mutex out;
    // Every request once answered, the 503s of the site that is down too.
    svr.set_logger([&out](const httplib::Request& req, const httplib::Response&) {
        std::lock_guard lock(out);
        std::cout << req.method << ' ' << req.target << std::endl;
    });

    svr.Get("/api/get", [&](const httplib::Request& req, httplib::Response& res) {
        hold();
        if (!all && !is_song(req.get_param_value("artist_name"), req.get_param_value("track_name"))) {
            res.status = 404;
            json(res, {{"code", 404}, {"name", "TrackNotFound"}});
            return;
        }
        json(res, fx::lrclib_track(kTitle, kArtist, plain_text(), lrc));
    });
    svr.Get("/api/search", [&](const httplib::Request&, httplib::Response& res) {
        json(res, nlohmann::json::array());
    });
    svr.Get("/api/search/get/web", [&](const httplib::Request&, httplib::Response& res) {
        if (all) json(res, fx::netease_search(1001));
        else json(res, {{"code", 200}, {"result", {{"songCount", 0}}}});
    });
    svr.Get("/api/song/lyric", [&](const httplib::Request&, httplib::Response& res) {
        hold();
        json(res, fx::netease_lyric(lrc));
    });
    svr.Get(R"(/v1/([^/]+)/([^/]+))", [&](const httplib::Request& req, httplib::Response& res) {
        hold();
        if (!all && !is_song(req.matches[1], req.matches[2])) {
            res.status = 404;
            json(res, {{"error", "No lyrics found"}});
            return;
        }
        json(res, fx::freelyrics(plain_text()));
    });
    svr.Get("/apiv1.asmx/SearchLyricDirect", [&](const httplib::Request&, httplib::Response& res) {
        hold();
        res.set_content(fx::chartlyrics_xml(all ? plain_text() : ""), "text/xml; charset=utf-8");
    });
    svr.Get("/api/search/multi", [&](const httplib::Request& req, httplib::Response& res) {
        // The hit names the whole query as title and artist, so it matches whatever was asked.
        const std::string q = req.get_param_value("q");
        auto hits = nlohmann::json::array();
        if (all) hits.push_back(fx::genius_song_hit(q, q, fake.base() + "/song-page"));
        json(res, fx::genius_search(nlohmann::json::array({fx::genius_section("song", hits)})));
    });
    svr.Get("/song-page", [&](const httplib::Request&, httplib::Response& res) {
        hold();
        std::string text = plain_text();
        for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 5)) text.replace(at, 1, "<br/>");
        res.set_content(fx::genius_page({text}), "text/html; charset=utf-8");
    });

    const std::string base = fake.start();
    {
        std::lock_guard lock(out);
        std::cout << base << std::endl;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
