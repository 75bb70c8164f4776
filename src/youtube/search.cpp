/*
 * Answers a search with JSON text that holds the rows found and a token for the page after them.
 * Without a page token it fetches the results page and extracts the JSON assigned in its script;
 * with one it posts the token to the API and gets JSON straight away. Either tree then goes
 * through the same recursive walkers, which look for renderers at any depth and copy what they
 * need into row structs. The next token comes from the same tree, after the filter chips' tokens
 * have been gathered for exclusion. Nothing is kept between calls.
 */
#include "youtube/search.hpp"

#include <fmt/format.h>

#include "core/text.hpp"

namespace qlr::yt {

namespace {

// Rows come out depth first: array elements in their own order, object members in key order. A
// renderer without a string "videoId" adds no row, and a video that appears twice is listed twice.
void walk_videos(const Json& j, std::vector<VideoItem>& out) {
    if (j.is_object()) {
        const auto& o = j.get_ref<const Json::object_t&>();
        if (const Json* r = member(&j, "videoRenderer"); r && r->is_object()) {
            if (const Json* id = member(r, "videoId"); id && id->is_string()) {
                VideoItem v;
                v.videoId = id->get<std::string>();
                v.title = get_text(member(r, "title"));
                v.channel = get_text(member(r, "ownerText"));
                if (v.channel.empty()) v.channel = get_text(member(r, "longBylineText"));
                v.channelThumb = last_thumbnail_url(
                    path(r, "channelThumbnailSupportedRenderers", "channelThumbnailWithLinkRenderer", "thumbnail"));
                v.thumb = last_thumbnail_url(member(r, "thumbnail"));
                v.published = get_text(member(r, "publishedTimeText"));
                v.views = get_text(member(r, "viewCountText"));
                if (v.views.empty()) v.views = get_text(member(r, "shortViewCountText"));
                // Only clock-like text such as "12:34" is kept; any other wording leaves length
                // empty.
                auto len = get_text(member(r, "lengthText"));
                auto trimmed = trim_unicode(len);
                if (is_duration(trimmed)) v.length = std::string(trimmed);
                out.push_back(std::move(v));
            }
        }
        // Renderers nested in a video renderer are not rows of the results.
        for (const auto& [k, v] : o)
            if (k != "videoRenderer") walk_videos(v, out);
    } else if (j.is_array()) {
        for (const auto& e : j) walk_videos(e, out);
    }
}

PlaylistItem from_playlist_renderer(const Json* r, std::string id) {
    PlaylistItem p;
    p.listId = std::move(id);
    p.title = get_text(member(r, "title"));
    p.channel = get_text(member(r, "shortBylineText"));
    p.videoCount = get_text(member(r, "videoCountText"));
    // The fallback is a bare count held as a string: "12" becomes "12 videos", so it reads like a
    // worded count.
    if (p.videoCount.empty()) {
        if (const Json* n = member(r, "videoCount"); n && n->is_string())
            p.videoCount = fmt::format("{} videos", n->get_ref<const std::string&>());
    }
    // "thumbnails" is a list of image sets here, each with a "thumbnails" array of its own, so the
    // first set is passed on rather than the list. "thumbnail" is a single set and serves when the
    // list gives no address.
    const Json* thumbs = member(r, "thumbnails");
    if (thumbs && thumbs->is_array() && !thumbs->empty()) p.thumb = last_thumbnail_url(&thumbs->front());
    if (p.thumb.empty()) p.thumb = last_thumbnail_url(member(r, "thumbnail"));
    return p;
}

PlaylistItem from_playlist_lockup(const Json* l, std::string id, const Json& image) {
    PlaylistItem p;
    p.listId = std::move(id);
    const Json* meta = path(l, "metadata", "lockupMetadataViewModel");
    p.title = str_or_empty(path(meta, "title", "content"));
    const Json* rows = path(meta, "metadata", "contentMetadataViewModel", "metadataRows");
    // The channel is taken from the first part of the first row only; later parts and rows are not
    // tried.
    if (rows && rows->is_array() && !rows->empty()) {
        const Json* parts = member(&rows->front(), "metadataParts");
        if (parts && parts->is_array() && !parts->empty()) p.channel = str_or_empty(path(&parts->front(), "text", "content"));
    }
    if (const Json* count = find_string(image, "text")) p.videoCount = count->get<std::string>();
    p.thumb = last_source_url(image).value_or("");
    if (meta) {
        // The first text of either form wins, for instance "Updated today" or "3 days ago".
        // Without one, updated stays empty.
        for (auto& t : collect_texts(*meta)) {
            if (t.starts_with("Updated") || t.find(" ago") != std::string::npos) {
                p.updated = std::move(t);
                break;
            }
        }
    }
    return p;
}

void walk_playlists(const Json& j, std::vector<PlaylistItem>& out) {
    if (j.is_object()) {
        const auto& o = j.get_ref<const Json::object_t&>();
        if (const Json* r = member(&j, "playlistRenderer"); r && r->is_object()) {
            if (const Json* id = member(r, "playlistId"); id && id->is_string())
                out.push_back(from_playlist_renderer(r, id->get<std::string>()));
        }
        // A lockup can hold other kinds of content, so its type must contain "PLAYLIST" and it
        // needs a non-empty string id and an image member.
        if (const Json* l = member(&j, "lockupViewModel"); l && l->is_object()) {
            std::string type = str_or_empty(member(l, "contentType"));
            const Json* id = member(l, "contentId");
            const Json* image = member(l, "contentImage");
            if (type.find("PLAYLIST") != std::string::npos && id && id->is_string() &&
                !id->get_ref<const std::string&>().empty() && image)
                out.push_back(from_playlist_lockup(l, id->get<std::string>(), *image));
        }
        // Both wrappers are left out of the descent even when they gave no row, so a rejected
        // lockup's contents are not searched.
        for (const auto& [k, v] : o)
            if (k != "playlistRenderer" && k != "lockupViewModel") walk_playlists(v, out);
    } else if (j.is_array()) {
        for (const auto& e : j) walk_playlists(e, out);
    }
}

// Tokens of filter chips: they re-run the search with a filter and never lead to the next page.
void collect_chip_tokens(const Json& j, std::vector<std::string>& out) {
    if (j.is_object()) {
        for (const auto& [k, v] : j.get_ref<const Json::object_t&>()) {
            if (k == "chipCloudChipRenderer") {
                auto tokens = collect_continuations(v);
                out.insert(out.end(), tokens.begin(), tokens.end());
            } else {
                collect_chip_tokens(v, out);
            }
        }
    } else if (j.is_array()) {
        for (const auto& e : j) collect_chip_tokens(e, out);
    }
}

// The token takes the place of query, filter and parse_error, which matter only for a first page.
// Rows picks the rows out of the tree and Write appends them as text.
template <class Rows, class Write>
Result<std::string> search(const Env& env, std::string_view query, std::string_view page_token,
                           std::string_view filter, std::string_view parse_error, Rows rows, Write write) {
    auto q = trim_unicode(query);
    auto token = trim_unicode(page_token);
    Json data;
    if (!token.empty()) {
        QLR_TRY(data, api_post(env, ApiPath::Search, "continuation", token));
    } else {
        auto url = fmt::format("{}/results?search_query={}{}&hl=en", env.base, percent_encode(q), filter);
        QLR_TRY(std::string page, fetch_page(env, url));
        auto found = extract_page_json(page, "ytInitialData");
        if (!found) return fail(std::string(parse_error));
        data = std::move(*found);
    }
    // Write adds the "items" member without a trailing comma, so the next literal brings its own.
    // A tree with no rows and no token gives {"items":[],"nextPageToken":""}.
    std::string out = "{";
    write(out, rows(data));
    out += ",\"nextPageToken\":";
    write_json_string(out, search_next_token(data));
    out += '}';
    return out;
}

}  // namespace

std::vector<VideoItem> collect_search_videos(const Json& j) {
    std::vector<VideoItem> out;
    walk_videos(j, out);
    return out;
}

std::vector<PlaylistItem> collect_playlists(const Json& j) {
    std::vector<PlaylistItem> out;
    walk_playlists(j, out);
    return out;
}

// With chip tokens A and B and the tree's tokens A, B, C, the answer is C. An empty string means
// there is no further page.
std::string search_next_token(const Json& j) {
    std::vector<std::string> chips;
    collect_chip_tokens(j, chips);
    return next_page_token(j, chips);
}

Result<std::string> search_videos(const Env& env, std::string_view query, std::string_view page_token) {
    return search(env, query, page_token, "", "YouTube: could not parse results page", collect_search_videos,
                  write_video_items);
}

Result<std::string> search_playlists(const Env& env, std::string_view query, std::string_view page_token) {
    // The filter is pasted directly after the encoded query, so it must bring its own "&" and
    // already be percent-encoded.
    return search(env, query, page_token, "&sp=EgIQAw%3D%3D", "YouTube: could not parse playlist results",
                  collect_playlists, write_playlist_items);
}

}  // namespace qlr::yt
