/*
 * Turns a video id into a JSON text of video details. The id is checked and put into the watch
 * page's address, the page is fetched, the player response is taken out of its text, read into a
 * VideoMeta and written as JSON. Reading is lenient: a field that is missing or has the wrong type
 * keeps its default, and several fields have a second place to look. Errors come only from the
 * steps before the reading.
 */
#include "youtube/video.hpp"

#include <fmt/format.h>

namespace qlr::yt {

std::string format_dotted_date(std::string_view text) {
    std::string_view cut = text;
    // A longer text is cut to 10 bytes only when the next byte does not continue a UTF-8 character
    // (10xxxxxx), so the cut never splits one.
    if (text.size() >= 10 && (text.size() == 10 || (static_cast<unsigned char>(text[10]) & 0xC0) != 0x80))
        cut = text.substr(0, 10);
    std::vector<std::string_view> parts;
    for (size_t from = 0;;) {
        size_t dash = cut.find('-', from);
        parts.push_back(cut.substr(from, dash == std::string_view::npos ? std::string_view::npos : dash - from));
        if (dash == std::string_view::npos) break;
        from = dash + 1;
    }
    // Exactly two dashes are needed: "2024-08" gives two parts, and the caller gets the whole text
    // back, not the cut one.
    if (parts.size() != 3) return std::string(text);
    return fmt::format("{}. {}. {}", parts[0], parts[1], parts[2]);
}

std::string group_thousands(std::string_view text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size() + text.size() / 3);
    for (size_t i = 0; i < text.size(); ++i) {
        // A comma goes in where the digits left, this one included, are a multiple of three: in
        // "1234567" at i = 1 (6 left) and i = 4 (3 left). The i > 0 test keeps "123" from becoming
        // ",123".
        if (i > 0 && (text.size() - i) % 3 == 0) out += ',';
        out += text[i];
    }
    return out;
}

bool is_video_id(std::string_view id) {
    if (id.size() != 11) return false;
    for (char c : id) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

VideoMeta read_video_meta(const Json* r, std::string_view page) {
    VideoMeta m;
    if (r && r->is_object()) {
        const Json* d = member(r, "videoDetails");
        const Json* micro = path(r, "microformat", "playerMicroformatRenderer");
        const Json* date = member(micro, "publishDate");
        // The upload date stands in only when publishDate is absent, not when it has the wrong
        // type.
        if (!date) date = member(micro, "uploadDate");
        if (date && date->is_string()) m.published = format_dotted_date(date->get_ref<const std::string&>());

        const Json* views = member(d, "viewCount");
        if (!views || !views->is_string()) views = member(micro, "viewCount");
        m.views = group_thousands(str_or_empty(views));

        m.description = str_or_empty(member(d, "shortDescription"));
        if (const Json* t = member(d, "title"); t && t->is_string()) {
            m.title = t->get<std::string>();
        } else if (const Json* mt = member(micro, "title")) {
            if (const Json* simple = member(mt, "simpleText"); simple && simple->is_string()) {
                m.title = simple->get<std::string>();
            } else if (const Json* runs = member(mt, "runs"); runs && runs->is_array() && !runs->empty()) {
                m.title = str_or_empty(member(&runs->front(), "text"));
            }
        }
        m.channel = str_or_empty(member(d, "author"));
        if (const Json* thumbs = path(d, "thumbnail", "thumbnails"); thumbs && thumbs->is_array() && !thumbs->empty())
            m.thumb = str_or_empty(member(&thumbs->back(), "url"));
        // The length arrives as a text; one that does not parse counts as 0.
        if (const Json* secs = member(d, "lengthSeconds"); secs && secs->is_string())
            m.length = parse_unsigned(secs->get_ref<const std::string&>()).value_or(0);
    }
    constexpr std::string_view kLikes = "\"likeCount\":\"";
    // Runs even without a player response, since it needs only the page text. The first match
    // decides.
    if (auto at = page.find(kLikes); at != std::string_view::npos) {
        auto rest = page.substr(at + kLikes.size());
        // When the rest is digits to its end the search gives npos, and min turns that into the
        // rest's size.
        auto digits = rest.substr(0, std::min(rest.find_first_not_of("0123456789"), rest.size()));
        if (!digits.empty()) m.likes = group_thousands(digits);
    }
    return m;
}

std::string write_video_meta(const VideoMeta& m) {
    std::string out = "{\"published\":";
    write_json_string(out, m.published);
    out += ",\"views\":";
    write_json_string(out, m.views);
    out += ",\"description\":";
    write_json_string(out, m.description);
    out += ",\"title\":";
    write_json_string(out, m.title);
    out += ",\"channel\":";
    write_json_string(out, m.channel);
    out += ",\"thumb\":";
    write_json_string(out, m.thumb);
    out += ",\"likes\":";
    write_json_string(out, m.likes);
    // The length is a bare number, unlike the other fields; "}}" is fmt's escape for the closing
    // brace.
    out += fmt::format(",\"length\":{}}}", m.length);
    return out;
}

Result<std::string> video_meta(const Env& env, std::string_view video_id) {
    // The id goes into the address unencoded, so only a well-formed id may go there at all.
    if (!is_video_id(video_id)) return fail(fmt::format("YouTube: invalid video id: {}", video_id));
    auto url = fmt::format("{}/watch?v={}&hl=en", env.base, video_id);
    QLR_TRY(std::string page, fetch_page(env, url));
    auto response = extract_page_json(page, "ytInitialPlayerResponse");
    if (!response) return fail("YouTube: could not parse watch page");
    return write_video_meta(read_video_meta(&*response, page));
}

}  // namespace qlr::yt
