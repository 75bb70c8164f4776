#pragma once
// The Content-Security-Policy the program's pages are served with. The page holds the
// command bridge, so no script may run in it but the program's own files: no inline or
// injected script, no eval, nothing from another origin, no plugins; and the only frames
// it may hold are those of the origins given (the player page's).

#include <string>
#include <string_view>
#include <vector>

namespace qlr::shell {

std::string content_security_policy(const std::vector<std::string>& frame_origins);

// What the window does when its top frame is about to show `url`. Only the program's own
// pages carry the command bridge, and a foreign page there would leave no way back: those
// stay, a web address opens in the browser instead, anything else is not shown.
enum class TopFrame { stay, open_outside, refuse };
// An address of the program's own pages: its origin, alone or with a path.
bool is_own_page(std::string_view url);
TopFrame top_frame_navigation(std::string_view url);

}  // namespace qlr::shell
