/*
 * Converts window geometry between a JSON file and a map keyed by window label, and pulls a
 * stranded rectangle back onto a monitor. Reading does not apply the clamp, so a caller restoring
 * a window has to run it with the current monitor list. Writing formats the full text first and
 * then hands it over in one atomic write.
 */
#include "shell/window_state.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>

#include "core/fileio.hpp"

namespace qlr::shell {

std::optional<WindowStates> read_window_states(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    // With exceptions turned off, broken JSON becomes a discarded value, which fails the object
    // test below.
    auto j = nlohmann::json::parse(in, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    WindowStates out;
    for (auto& [label, v] : j.items()) {
        if (!v.is_object()) continue;
        WindowState s;
        // A missing or wrongly typed field keeps the struct's default.
        auto num = [&](const char* k, int& field) {
            if (v.contains(k) && v[k].is_number()) field = v[k].get<int>();
        };
        auto flag = [&](const char* k, bool& field) {
            if (v.contains(k) && v[k].is_boolean()) field = v[k].get<bool>();
        };
        num("width", s.width);
        num("height", s.height);
        num("x", s.x);
        num("y", s.y);
        num("prev_x", s.prev_x);
        num("prev_y", s.prev_y);
        flag("maximized", s.maximized);
        flag("visible", s.visible);
        flag("decorated", s.decorated);
        flag("fullscreen", s.fullscreen);
        out[label] = s;
    }
    return out;
}

std::string format_window_states(const WindowStates& states) {
    // The ordered type keeps keys as listed here; plain json would sort them.
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    for (const auto& [label, s] : states) {
        j[label] = {{"width", s.width},         {"height", s.height},   {"x", s.x},
                    {"y", s.y},                 {"prev_x", s.prev_x},   {"prev_y", s.prev_y},
                    {"maximized", s.maximized}, {"visible", s.visible}, {"decorated", s.decorated},
                    {"fullscreen", s.fullscreen}};
    }
    return j.dump(2);
}

bool write_window_states(const std::filesystem::path& file, const WindowStates& states) {
    return atomic_write_text(file, format_window_states(states)).has_value();
}

Rect clamp_to_monitors(Rect w, const std::vector<Rect>& monitors, int min_width, int min_height) {
    if (monitors.empty()) return w;
    // Enough of the top edge to grab and move the window must lie on a monitor.
    constexpr int kGrab = 48;
    for (const auto& m : monitors) {
        // A window at x -1200, 1320 wide, on a monitor spanning 0 to 1920 overlaps by 120, enough
        // to stay put.
        int left = std::max(w.x, m.x), right = std::min(w.x + w.width, m.x + m.width);
        bool top_inside = w.y >= m.y && w.y < m.y + m.height - kGrab / 2;
        if (right - left >= kGrab && top_inside) return w;
    }
    const Rect& m = monitors.front();
    Rect out = w;
    // The lower bound is capped at the monitor's width because std::clamp needs low <= high:
    // minimum 360 on a 300-wide monitor gives 300.
    out.width = std::clamp(w.width, std::min(min_width, m.width), m.width);
    out.height = std::clamp(w.height, std::min(min_height, m.height), m.height);
    out.x = m.x + (m.width - out.width) / 2;
    out.y = m.y + (m.height - out.height) / 2;
    return out;
}

}  // namespace qlr::shell
