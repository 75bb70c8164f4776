#pragma once
// The Content-Security-Policy the program's pages are served with. The page holds the
// command bridge, so no script may run in it but the program's own files: no inline or
// injected script, no eval, nothing from another origin, no plugins; and the only frames
// it may hold are those of the origins given (the player page's).

#include <string>
#include <vector>

namespace qlr::shell {

std::string content_security_policy(const std::vector<std::string>& frame_origins);

}  // namespace qlr::shell
