#pragma once
// What the program needs of a desktop shell: one window with a web view showing the
// embedded page, an IPC bridge to the dispatcher, and a few services. No platform header
// is included outside src/shell/.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "lib/app.hpp"
#include "lib/dispatch.hpp"

namespace qlr::shell {

struct WindowSpec {
    std::string label = "main";
    std::string page = "index.html";
    std::string title;
    int width = 1320, height = 860;
    int min_width = 360, min_height = 560;
    bool overlay_title_bar = true;
    bool hidden_title = true;
    bool file_drop = false;     // the window itself takes no dropped files
    bool zoom_hotkeys = false;  // the page zooms itself
};

struct PackageInfo {
    std::string product_name;
    std::string version;
    std::string description;
    std::string package_name;
    std::string identifier;
};

// A service of the shell, registered in order at start-up.
struct Service {
    std::string name;
    std::string page_script;  // added to every page of the program's origin, at document start
    // Navigation hook: false refuses the navigation.
    std::function<bool(std::string_view url)> allow_navigation;
};

struct Context {
    PackageInfo package;
    std::vector<WindowSpec> windows;
};

struct Builder {
    std::string ipc_key;  // required of every invocation the page sends
    std::vector<Service> services;
    std::function<Result<void>()> setup;
    std::function<bool(App&, Invocation)> invoke_handler;
    // The origins the page may frame (the player page's), asked for when a page is served.
    std::function<std::vector<std::string>()> frame_origins;
};

// The scheme and origin the page is served from.
inline constexpr std::string_view kScheme = "app";
inline constexpr std::string_view kOrigin = "app://localhost";

// Sets the process's heap up for the bridge's big texts; called before any thread starts.
void set_up_heap();

// Runs the shell until the user quits; never returns.
[[noreturn]] void run(Builder builder, Context context);

}  // namespace qlr::shell
