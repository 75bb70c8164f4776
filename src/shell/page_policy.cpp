#include "shell/page_policy.hpp"

#include "core/http.hpp"
#include "shell/shell.hpp"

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

bool is_own_page(std::string_view url) {
    return url.starts_with(kOrigin) && (url.size() == kOrigin.size() || url[kOrigin.size()] == '/');
}

TopFrame top_frame_navigation(std::string_view url) {
    if (is_own_page(url)) return TopFrame::stay;
    const std::string scheme = lower_ascii(url.substr(0, url.find(':')));
    if (url.find(':') != std::string_view::npos && (scheme == "http" || scheme == "https")) return TopFrame::open_outside;
    return TopFrame::refuse;
}

}  // namespace qlr::shell
