// How fast the search and playlist-items readers turn a 2 MB page into rows, and how much
// memory a parse holds at its peak. Target: under 20 ms a page, under 4x the page's size.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "youtube/playlist.hpp"
#include "youtube/search.hpp"

namespace {

// Bytes now held through operator new, and the highest value seen since the last reset. They are
// atomic because allocations can come from any thread.
std::atomic<long long> g_live{0}, g_peak{0};

void note(long long delta) {
    // fetch_add answers the old value, so delta is added again. With 1000 live, a delta of 300
    // gives 1300.
    long long now = g_live.fetch_add(delta) + delta;
    long long peak = g_peak.load();
    // A failed exchange reloads peak, so the loop stops as soon as the stored peak is at least
    // now, whichever thread put it there.
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
}

}  // namespace

// Replaces the global operator, so that allocations inside the readers are counted too. The
// default array form calls this one and is counted with it.
void* operator new(std::size_t n) {
    // malloc(0) may answer null, which would look like a failure here, so an empty request takes
    // one byte.
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    // The block's usable size is counted rather than n, because delete can ask for the same figure
    // again and the balance comes out even.
    note(static_cast<long long>(malloc_usable_size(p)));
    return p;
}
void operator delete(void* p) noexcept {
    if (!p) return;
    // The size must be read before the block is freed.
    note(-static_cast<long long>(malloc_usable_size(p)));
    std::free(p);
}
// The size passed in is ignored: it may be smaller than the usable size that was added.
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using qlr::yt::Json;

// Gives {"runs":[{"text":"..."}]}, the shape in which titles and names are carried.
Json runs(const std::string& text) { return {{"runs", Json::array({{{"text", text}}})}}; }

// Four sizes of one picture, differing only in the numbers. Heights are cut to whole pixels: 168
// gives 94, 336 gives 189.
Json thumbs(const std::string& id) {
    Json list = Json::array();
    for (int w : {168, 196, 246, 336})
        list.push_back({{"url", "https://i.ytimg.com/vi/" + id + "/hqdefault.jpg?sqp=-oaymwEbCKgBEF5IVfKriqkDDggBFQAAiEIYAXABwAEG&rs=AOn4CLBabcdefghijklmnop"},
                        {"width", w},
                        {"height", w * 9 / 16}});
    return {{"thumbnails", list}};
}

// The id goes into the watch address and the videoId; everything else is the same fixed bulk for
// each row.
Json endpoint(const std::string& id) {
    Json e;
    e["clickTrackingParams"] = "CJsDENwwGAAiEwiIhJeP5amSAxW0ZnoFHcQoLWLKAQT1-qAn";
    e["commandMetadata"]["webCommandMetadata"] = {{"url", "/watch?v=" + id}, {"webPageType", "WEB_PAGE_TYPE_WATCH"}, {"rootVe", 3832}};
    e["watchEndpoint"]["videoId"] = id;
    e["watchEndpoint"]["params"] = "qgMEdGVzdLoDCgiEjcCF6vGH1xA%3D";
    e["watchEndpoint"]["watchEndpointSupportedOnesieConfig"]["html5PlaybackOnesieConfig"]["commonConfig"]["url"] =
        "https://rr5---sn-4g5ednsl.googlevideo.com/initplayback?source=youtube&oeis=1&c=WEB&oad=3200&ovd=3200"
        "&oaad=11000&oavd=11000&ocs=700&oewis=1&oputc=1&ofpcc=1&msp=1&odepv=1&id=0123456789abcdef&mt=1700000000";
    return e;
}

std::string video_id(int i) {
    char buf[16];
    // 7 becomes "v0000000007": 11 characters, the length of a YouTube id, and different for each
    // row.
    std::snprintf(buf, sizeof buf, "v%010d", i);
    return buf;
}

// A search row. The number i shows only in the id, what is built from it, and the title, so rows
// are almost equal in size.
Json video_renderer(int i) {
    auto id = video_id(i);
    return {{"videoRenderer",
             {{"videoId", id},
              {"thumbnail", thumbs(id)},
              {"title", {{"runs", Json::array({{{"text", "A song title number " + std::to_string(i) + " (Official Video)"}}})},
                         {"accessibility", {{"accessibilityData", {{"label", "A song title by a channel 4 minutes"}}}}}}},
              {"longBylineText", runs("Some Channel Name")},
              {"ownerText", runs("Some Channel Name")},
              {"shortBylineText", runs("Some Channel Name")},
              {"publishedTimeText", {{"simpleText", "3 years ago"}}},
              {"lengthText", {{"simpleText", "4:05"}, {"accessibility", {{"accessibilityData", {{"label", "4 minutes, 5 seconds"}}}}}}},
              {"viewCountText", {{"simpleText", "1,234,567 views"}}},
              {"shortViewCountText", {{"simpleText", "1.2M views"}}},
              {"navigationEndpoint", endpoint(id)},
              {"channelThumbnailSupportedRenderers",
               {{"channelThumbnailWithLinkRenderer",
                 {{"thumbnail", {{"thumbnails", Json::array({{{"url", "https://yt3.ggpht.com/abcdefghijklmnopqrstuvwxyz=s68-c-k-c0x00ffffff-no-rj"}, {"width", 68}}})}}}}}}},
              {"trackingParams", "CJsDENwwGAAiEwiIhJeP5amSAxW0ZnoFHcQoLWLKAQT1-qAnQ7fmrPqBVlDHGPWWJ5EdQiTsuKI"},
              {"detailedMetadataSnippets", Json::array({{{"snippetText", runs("A description snippet that the results page shows under the title of the video, with a few words more.")}}})},
              {"menu", {{"menuRenderer", {{"items", Json::array({{{"menuServiceItemRenderer", {{"text", runs("Add to queue")}, {"icon", {{"iconType", "ADD_TO_QUEUE_TAIL"}}}, {"trackingParams", "CKcCEP6YBBgNIhMI"}}}}})}}}}}}}};
}

// A playlist row. Its index counts from one, the endpoint appears twice, and the length is given
// both as "4:05" and as the seconds 4 * 60 + 5 = 245.
Json playlist_video_renderer(int i) {
    auto id = video_id(i);
    return {{"playlistVideoRenderer",
             {{"videoId", id},
              {"thumbnail", thumbs(id)},
              {"title", {{"runs", Json::array({{{"text", "A song title number " + std::to_string(i)}}})}, {"accessibility", {{"accessibilityData", {{"label", "A song title 4 minutes"}}}}}}},
              {"index", {{"simpleText", std::to_string(i + 1)}}},
              {"shortBylineText", {{"runs", Json::array({{{"text", "Some Channel Name"}, {"navigationEndpoint", endpoint(id)}}})}}},
              {"lengthText", {{"simpleText", "4:05"}, {"accessibility", {{"accessibilityData", {{"label", "4 minutes, 5 seconds"}}}}}}},
              {"navigationEndpoint", endpoint(id)},
              {"lengthSeconds", "245"},
              {"trackingParams", "CJsDENwwGAAiEwiIhJeP5amSAxW0ZnoFHcQoLWLKAQT1-qAnQ7fmrPqBVlDHGPWWJ5EdQiTsuKI"},
              {"isPlayable", true},
              {"videoInfo", {{"runs", Json::array({{{"text", "1.2M views"}}, {{"text", " • "}}, {{"text", "3 years ago"}}})}}},
              {"menu", {{"menuRenderer", {{"items", Json::array({{{"menuServiceItemRenderer", {{"text", runs("Add to queue")}, {"trackingParams", "CKcCEP6YBBgNIhMI"}}}}})}}}}}}}};
}

// Sets the data between other page text: an unrelated script assignment comes before it, and a
// semicolon and 64 KiB of filler follow, so the JSON is not simply the whole input.
std::string page_of(const Json& data) {
    std::string page = "<!DOCTYPE html><html><head><script>var ytcfg = {\"d\": 1};</script><script nonce=\"abc\">var ytInitialData = ";
    page += data.dump();
    page += ";</script></head><body>";
    page.append(64 * 1024, ' ');  // the rest of a real page: scripts and markup
    page += "</body></html>";
    return page;
}

std::string build(bool playlist, size_t target) {
    // The page is rebuilt from nothing with 50 more rows until it reaches the target, so it
    // usually ends slightly above it.
    for (int rows = 100;; rows += 50) {
        Json items = Json::array();
        for (int i = 0; i < rows; ++i) items.push_back(playlist ? playlist_video_renderer(i) : video_renderer(i));
        // The item carrying the next page's token comes last, after all the rows.
        items.push_back({{"continuationItemRenderer", {{"continuationEndpoint", {{"continuationCommand", {{"token", "NEXT-PAGE-TOKEN"}}}}}}}});
        // The playlist layout nests its rows one list deeper than the search layout and adds the
        // metadata that holds the title.
        Json data = playlist
                        ? Json{{"contents", {{"twoColumnBrowseResultsRenderer", {{"tabs", Json::array({{{"tabRenderer", {{"content", {{"sectionListRenderer", {{"contents", Json::array({{{"itemSectionRenderer", {{"contents", Json::array({{{"playlistVideoListRenderer", {{"contents", items}}}}})}}}}})}}}}}}}}})}}}}},
                               {"metadata", {{"playlistMetadataRenderer", {{"title", "A playlist"}}}}}}
                        : Json{{"contents", {{"twoColumnSearchResultsRenderer", {{"primaryContents", {{"sectionListRenderer", {{"contents", Json::array({{{"itemSectionRenderer", {{"contents", items}}}}})}}}}}}}}}};
        auto page = page_of(data);
        if (page.size() >= target) return page;
    }
}

const std::string& search_page() {
    // Built on the first call and then kept, since the benchmark function may be entered several
    // times while the iteration count is being settled. 2 << 20 is 2,097,152 bytes.
    static const std::string p = build(false, 2 << 20);
    return p;
}
const std::string& playlist_page() {
    static const std::string p = build(true, 2 << 20);
    return p;
}

// The parsed document and the rows are alive together until the return, so the measured peak
// includes both.
size_t parse_search(const std::string& page) {
    auto data = qlr::yt::extract_page_json(page, "ytInitialData");
    auto rows = qlr::yt::collect_search_videos(*data);
    // The token is not used further; this keeps the compiler from dropping the lookup.
    benchmark::DoNotOptimize(qlr::yt::search_next_token(*data));
    return rows.size();
}

size_t parse_playlist(const std::string& page) {
    auto data = qlr::yt::extract_page_json(page, "ytInitialData");
    auto rows = qlr::yt::collect_playlist_videos(*data);
    benchmark::DoNotOptimize(qlr::yt::playlist_next_token(*data));
    benchmark::DoNotOptimize(qlr::yt::playlist_title(*data));
    return rows.size();
}

// The parser is a template argument, so each benchmark gets its own copy of the loop with a direct
// call.
template <size_t (*Parse)(const std::string&)>
void run(benchmark::State& state, const std::string& page) {
    size_t rows = 0;
    // The counting in operator new and delete runs here too, so its small cost is part of the
    // times.
    for (auto _ : state) rows = Parse(page);
    // Peak memory of one more parse, beyond what was live before it.
    long long before = g_live.load();
    // Without this reset the peak would still be the one left from building the page, which held
    // the whole JSON tree.
    g_peak.store(before);
    Parse(page);
    // If 5 MB were live before and the peak reached 11 MB, the parse took 6 MB, or 3.0 times a 2
    // MB page.
    double peak = static_cast<double>(g_peak.load() - before);
    state.counters["rows_per_page"] = static_cast<double>(rows);
    // kIsRate divides the total by the measured time, so the rows of all iterations have to be
    // passed in.
    state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(rows * state.iterations()), benchmark::Counter::kIsRate);
    state.counters["page_MB"] = static_cast<double>(page.size()) / (1 << 20);
    state.counters["peak_MB"] = peak / (1 << 20);
    state.counters["peak_x_page"] = peak / static_cast<double>(page.size());
    state.SetBytesProcessed(static_cast<int64_t>(page.size() * state.iterations()));
}

// The page argument is evaluated before run starts its loop, so building it is not timed.
void BM_SearchPage(benchmark::State& state) { run<parse_search>(state, search_page()); }
void BM_PlaylistPage(benchmark::State& state) { run<parse_playlist>(state, playlist_page()); }

BENCHMARK(BM_SearchPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlaylistPage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
