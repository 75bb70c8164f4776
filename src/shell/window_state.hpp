#pragma once
// The window geometry kept across starts in ".window-state.json" in the data folder.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qlr::shell {

struct WindowState {
    int width = 0, height = 0;
    int x = 0, y = 0;
    int prev_x = 0, prev_y = 0;  // position before the window was maximized
    bool maximized = false;
    bool visible = true;  // written, never restored
    bool decorated = true;
    bool fullscreen = false;
};

using WindowStates = std::map<std::string, WindowState>;  // by window label

// Nothing when the file is missing or unreadable; entries that are not objects are dropped.
std::optional<WindowStates> read_window_states(const std::filesystem::path& file);
std::string format_window_states(const WindowStates& states);  // pretty-printed, two spaces
bool write_window_states(const std::filesystem::path& file, const WindowStates& states);

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

// Keeps a restored window reachable: when too little of it would lie on any monitor (a
// screen that was unplugged), it is moved onto the first monitor and shrunk to fit there.
Rect clamp_to_monitors(Rect window, const std::vector<Rect>& monitors, int min_width, int min_height);

}  // namespace qlr::shell
