// Five fetch_lyrics calls, one per site, dispatched at once as the page does. Each site's
// fake takes 200 ms before its first answer; when the calls run side by side on the worker
// pool all five answers are in after about 200 ms, not after a second.

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

#include "commands/lyrics.hpp"
#include "fakes/scripted_server.hpp"
#include "fakes/song_fixtures.hpp"
#include "lib/dispatch.hpp"
#include "lib/runtime.hpp"

using namespace std::chrono_literals;
using qlr::testing::Reply;
using qlr::testing::ScriptedServer;
namespace fx = qlr::testing::fixtures;
using nlohmann::json;

namespace qlr {
// Supplies the command list the program declares in its headers, cut down to the one command
// measured. The array is static, so the returned span stays valid after the call.
std::span<const Command> command_table() {
    static constexpr Command kCommands[] = {{"fetch_lyrics", CommandKind::Async, cmd_fetch_lyrics}};
    return kCommands;
}
}  // namespace qlr

namespace {

// Spawned tasks go to the runtime's pool, which is what lets the five calls overlap. Events and
// channel messages are dropped, since only the responders' answers are waited for.
struct PoolApp : qlr::App {
    qlr::Runtime runtime;
    void spawn(std::function<void()> task) override { runtime.spawn(std::move(task)); }
    void emit(std::string_view, std::string) override {}
    void send_to_channel(std::uint64_t, std::string) override {}
};

// One call's responder. The four pointers lead to locals of the current iteration, so that
// iteration must not end before each of its responders has answered.
struct Countdown : qlr::Responder {
    std::mutex* mu;
    std::condition_variable* cv;
    int* left;
    int* failures;
    void done(bool ok) {
        std::lock_guard lock(*mu);
        if (!ok) ++*failures;
        --*left;
        // Notifying with the lock still held keeps the waiter from returning, and destroying the
        // condition variable, until this call is finished with it.
        cv->notify_all();
    }
    void resolve(qlr::Answer) override { done(true); }
    void reject(std::string) override { done(false); }
};

struct Sites {
    ScriptedServer lrclib, netease, freelyrics, chartlyrics, genius;
    std::filesystem::path table;

    Sites() {
        const auto slow = 200ms;
        lrclib.on("/api/get", Reply::json(fx::lrclib_track("Song", "Artist", "words", nullptr).dump()).after(slow));
        // Only the first of the two netease requests is slow. The lyric request answers at once,
        // so the whole chain still costs about 200 ms.
        netease.on("/api/search/get/web", Reply::json(fx::netease_search(7).dump()).after(slow));
        netease.on("/api/song/lyric", Reply::json(fx::netease_lyric("[00:01.00]words").dump()));
        freelyrics.on("/v1/Artist/Song", Reply::json(fx::freelyrics("words").dump()).after(slow));
        chartlyrics.on("/apiv1.asmx/SearchLyricDirect", Reply::xml(fx::chartlyrics_xml("words")).after(slow));
        // This server starts before its routes are set because the search answer must contain the
        // address of its own song page.
        std::string genius_base = genius.start();
        genius.on("/api/search/multi",
                  Reply::json(fx::genius_search(json::array({fx::genius_section(
                                                    "song", json::array({fx::genius_song_hit(
                                                                "Song", "Artist", genius_base + "/song")}))}))
                                  .dump())
                      .after(slow));
        genius.on("/song", Reply::html(fx::genius_page({"words"})));
        json t{{"lrclib", lrclib.start()},         {"netease", netease.start()},
               {"freelyrics", freelyrics.start()}, {"chartlyrics", chartlyrics.start()},
               {"genius", genius_base},            {"genius-api", genius_base}};
        table = std::filesystem::temp_directory_path() / ("qlr-lyrics-bench-" + std::to_string(getpid()) + ".json");
        // The temporary stream is closed at the end of this statement, so the whole table is on
        // disk before the variable names it.
        std::ofstream(table) << t.dump();
        setenv("QUILLORA_ENDPOINTS", table.c_str(), 1);
    }
    ~Sites() { std::filesystem::remove(table); }
};

void BM_FiveSitesAtOnce(benchmark::State& state) {
#ifndef QUILLORA_TEST_HOOKS
    state.SkipWithError("needs a build with QUILLORA_TEST_HOOKS for the endpoint overrides");
    return;
#endif
    // Static, so the servers and the table are set up once, before the timed loop, and outlive
    // each iteration.
    static Sites sites;
    PoolApp app;
    int failed_total = 0;
    double worst_ms = 0;
    for (auto _ : state) {
        std::mutex mu;
        std::condition_variable cv;
        // The count must equal the number of sites in the list below; a larger one would leave the
        // wait without an end.
        int left = 5, failures = 0;
        auto start = std::chrono::steady_clock::now();
        for (const char* site : {"lrclib", "netease", "freelyrics", "chartlyrics", "genius"}) {
            auto reply = std::make_shared<Countdown>();
            reply->mu = &mu;
            reply->cv = &cv;
            reply->left = &left;
            reply->failures = &failures;
            json args{{"artist", "Artist"}, {"title", "Song"}, {"site", site}};
            qlr::dispatch_command(app, qlr::Invocation{"fetch_lyrics", args.dump(), false, reply});
        }
        {
            std::unique_lock lock(mu);
            // The predicate covers answers that arrive before the wait begins as well as spurious
            // wake-ups.
            cv.wait(lock, [&] { return left == 0; });
        }
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        worst_ms = std::max(worst_ms, ms);
        failed_total += failures;
        // Manual time is given in seconds: 205 ms is passed as 0.205.
        state.SetIterationTime(ms / 1000.0);
    }
    // The slowest iteration is reported beside the average, which could hide a single run where
    // the calls queued up.
    state.counters["worst_all_five_ms"] = worst_ms;
    state.counters["failed_answers"] = failed_total;
    state.counters["target_ms"] = 300;
}
BENCHMARK(BM_FiveSitesAtOnce)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
