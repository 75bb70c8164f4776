#include "shell/page_policy.hpp"

namespace qlr::shell {

std::string content_security_policy(const std::vector<std::string>& frame_origins) {
    std::string frames;
    for (const auto& o : frame_origins) {
        // An origin with a blank or a semicolon in it would change the policy itself.
        if (o.empty() || o.find_first_of(" ;,'\"\t\r\n") != std::string::npos) continue;
        frames += (frames.empty() ? "" : " ") + o;
    }
    if (frames.empty()) frames = "'none'";
    // Styles, images and fonts stay open: they cannot run code, and the page shows
    // thumbnails from the video site.
    return "script-src 'self'; object-src 'none'; base-uri 'self'; frame-src " + frames;
}

}  // namespace qlr::shell
