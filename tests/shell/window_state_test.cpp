/*
 * Covers saving window positions to a JSON file and moving a restored window back onto a screen
 * that still exists. The first test fixes the exact text of the file and reads it back; the second
 * runs rectangles against monitor layouts.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "shell/window_state.hpp"

using namespace qlr::shell;
namespace fs = std::filesystem;

TEST(WindowState, WritesPrettyJsonAndReadsItBack) {
    // The process id keeps test runs going on side by side out of each other's files.
    auto dir = fs::temp_directory_path() / ("qlr-ws-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    auto file = dir / ".window-state.json";
    // In order: width, height, x, y, prev_x, prev_y, then maximized, visible, decorated and
    // fullscreen.
    WindowStates states{{"main", {1000, 700, 40, 50, 40, 50, true, false, true, false}}};
    ASSERT_TRUE(write_window_states(file, states));
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text,
              "{\n  \"main\": {\n    \"width\": 1000,\n    \"height\": 700,\n    \"x\": 40,\n    \"y\": 50,\n"
              "    \"prev_x\": 40,\n    \"prev_y\": 50,\n    \"maximized\": true,\n    \"visible\": false,\n"
              "    \"decorated\": true,\n    \"fullscreen\": false\n  }\n}");
    auto back = read_window_states(file);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->at("main").width, 1000);
    EXPECT_TRUE(back->at("main").maximized);
    EXPECT_FALSE(back->at("main").visible);

    // The temporary stream closes at the end of the statement, so the torn text is on disk before
    // it is read.
    std::ofstream(file) << "{ torn";
    EXPECT_FALSE(read_window_states(file));
    EXPECT_FALSE(read_window_states(dir / "missing.json"));
    fs::remove_all(dir);
}

TEST(WindowState, ClampKeepsTheWindowReachable) {
    std::vector<Rect> one{{0, 0, 1920, 1080}};
    std::vector<Rect> two{{0, 0, 1920, 1080}, {1920, 0, 2560, 1440}};
    struct Case {
        Rect in;
        std::vector<Rect> monitors;
        Rect want;
    };
    // Centring halves the space left over: (1920 - 1320) / 2 = 300 and (1080 - 860) / 2 = 110. In
    // the last case only 10 pixels of the window's top remain on screen, which is too little to
    // grab.
    for (const auto& [in, monitors, want] : std::vector<Case>{
             {{100, 100, 1320, 860}, one, {100, 100, 1320, 860}},        // on screen: kept
             {{2500, 200, 1320, 860}, two, {2500, 200, 1320, 860}},      // on the second screen: kept
             {{2500, 200, 1320, 860}, one, {300, 110, 1320, 860}},       // that screen is gone: centred
             {{-5000, -5000, 800, 600}, one, {560, 240, 800, 600}},      // far off: centred
             {{100, 100, 4000, 3000}, {{0, 0, 1280, 720}}, {100, 100, 4000, 3000}},  // grab area visible: kept
             {{3000, 100, 4000, 3000}, {{0, 0, 1280, 720}}, {0, 0, 1280, 720}},      // too big and off: fitted
             {{100, 1070, 800, 600}, one, {560, 240, 800, 600}},         // title bar below the screen's edge
         }) {
        Rect got = clamp_to_monitors(in, monitors, 360, 560);
        EXPECT_EQ(std::tie(got.x, got.y, got.width, got.height), std::tie(want.x, want.y, want.width, want.height))
            << in.x << "," << in.y << " " << in.width << "x" << in.height;
    }
}
