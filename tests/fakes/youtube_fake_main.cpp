// The fake video site as a program of its own, for the end-to-end tests. Its one argument is
// a JSON file naming the pages to serve: {"watches": {videoId: file}, "results": {query or
// "*": file}, "playlist_results": {query or "*": file}, "playlists": {list id or "*": file},
// "api": {"next" or "search" or "browse": {videoId or continuation or "*": file}},
// "delay_ms": {"results" or "playlist" or "watch": milliseconds before each such page},
// "report": true}. It prints its base address on the first line, then (with "report") one line
// "KIND PARAM MS" for every page answered, MS the wall-clock time in milliseconds since the
// epoch, and serves until its standard input closes.

#include <chrono>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "fakes/youtube_fake.hpp"

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: fake_youtube_service MANIFEST.json\n";
        return 2;
    }
    auto manifest = nlohmann::json::parse(slurp(argv[1]), nullptr, false);
    if (!manifest.is_object()) {
        std::cerr << "fake_youtube_service: the manifest is not a JSON object\n";
        return 2;
    }
    qlr::testing::YoutubeFake site("unused-key");
    const auto watches = manifest.value("watches", nlohmann::json::object());
    const auto results = manifest.value("results", nlohmann::json::object());
    const auto playlistResults = manifest.value("playlist_results", nlohmann::json::object());
    const auto playlists = manifest.value("playlists", nlohmann::json::object());
    const auto api = manifest.value("api", nlohmann::json::object());
    const auto delays = manifest.value("delay_ms", nlohmann::json::object());
    for (const auto& [kind, ms] : delays.items())
        site.delay[kind] = std::chrono::milliseconds(ms.get<int>());
    for (const auto& [id, file] : watches.items()) site.watches[id] = slurp(file.get<std::string>());
    for (const auto& [q, file] : results.items()) site.results[q] = slurp(file.get<std::string>());
    for (const auto& [q, file] : playlistResults.items()) site.playlist_results[q] = slurp(file.get<std::string>());
    for (const auto& [list, file] : playlists.items()) site.playlists[list] = slurp(file.get<std::string>());
    for (const auto& [path, answers] : api.items())
        for (const auto& [value, file] : answers.items()) site.api[path][value] = slurp(file.get<std::string>());
    static std::mutex out;  // outlives the site, whose threads may still report
    if (manifest.value("report", false))
        site.on_answer = [](const std::string& kind, const std::string& param) {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch()).count();
            std::lock_guard lock(out);
            std::cout << kind << ' ' << param << ' ' << ms << std::endl;
        };
    std::cout << site.base() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    for (const auto& p : site.problems()) std::cerr << "fake_youtube_service: " << p << "\n";
    return 0;
}
