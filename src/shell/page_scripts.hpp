#pragma once
#include <string_view>

namespace qlr::shell {

// Turns some link clicks into opener calls (new-tab links, Ctrl- or Shift-clicks).
extern const std::string_view kLinkOpenerScript;
// Routes the page's alert and confirm to the native message dialog.
extern const std::string_view kDialogRoutingScript;
// Starts a window move from elements carrying data-drag-region; double click maximizes.
extern const std::string_view kDragRegionScript;

}  // namespace qlr::shell
