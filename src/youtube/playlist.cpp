/*
 * Turns playlist pages into item lists and header facts, both written as JSON strings. A first
 * item page is read from the HTML playlist page by a FirstPage run, which may wait on the timers
 * and try again; later pages come from the browse API with a continuation token and are answered
 * within the call. Rows are gathered by walking the whole tree for two item forms. A mix list that
 * shows no rows is answered with its seed video alone. The header facts are picked out of display
 * texts by their English wording, so they depend on the page being requested in English.
 */
#include "youtube/playlist.hpp"

#include <fmt/format.h>

#include <memory>

#include "core/text.hpp"

namespace qlr::yt {

namespace {

// Used when a page was read but holds no rows and the list id names no seed video either.
constexpr std::string_view kUnavailable =
    "YouTube: playlist is empty or unavailable (auto Radio/Mix lists can't be opened as a playlist)";

bool is_id_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Separates a real count such as "12 videos" from a label that merely contains the word.
bool has_digit(std::string_view s) {
    return s.find_first_of("0123456789") != std::string_view::npos;
}

VideoItem from_playlist_renderer(const Json* r, std::string id) {
    VideoItem v;
    v.videoId = std::move(id);
    v.title = get_text(member(r, "title"));
    v.channel = get_text(member(r, "shortBylineText"));
    v.thumb = last_thumbnail_url(member(r, "thumbnail"));
    auto len = get_text(member(r, "lengthText"));
    auto trimmed = trim_unicode(len);
    // The text is used only if it reads as a duration. Otherwise lengthSeconds is tried, which
    // must be a string holding a number above zero; failing that, length stays empty. trimmed is a
    // view into len, so len must outlive it.
    if (is_duration(trimmed)) {
        v.length = std::string(trimmed);
    } else if (const Json* secs = member(r, "lengthSeconds"); secs && secs->is_string()) {
        if (auto n = parse_unsigned(secs->get_ref<const std::string&>()); n && *n > 0) v.length = clock_from_seconds(*n);
    }
    return v;
}

// A lockup has no separate fields for channel, views and age, so they are recognised among its
// metadata texts: the first text is taken as the channel, the others by their wording.
VideoItem from_video_lockup(const Json* l, std::string id) {
    VideoItem v;
    v.videoId = std::move(id);
    const Json* meta = path(l, "metadata", "lockupMetadataViewModel");
    v.title = str_or_empty(path(meta, "title", "content"));
    std::vector<std::string> texts = meta ? collect_texts(*meta) : std::vector<std::string>{};
    if (!texts.empty()) v.channel = texts.front();
    for (const auto& t : texts) {
        if (lower_ascii(t).find("view") != std::string::npos) {
            v.views = t;
            break;
        }
    }
    for (const auto& t : texts) {
        // The leading space matters: "3 years ago" matches, while a name such as "Chicago" does
        // not.
        if (t.find(" ago") != std::string::npos) {
            v.published = t;
            break;
        }
    }
    if (const Json* image = member(l, "contentImage")) {
        v.thumb = last_source_url(*image).value_or("");
        v.length = badge_duration(*image);
    }
    return v;
}

void walk_playlist_videos(const Json& j, std::vector<VideoItem>& out) {
    if (j.is_object()) {
        if (const Json* r = member(&j, "playlistVideoRenderer"); r && r->is_object()) {
            if (const Json* id = member(r, "videoId"); id && id->is_string() && !id->get_ref<const std::string&>().empty())
                out.push_back(from_playlist_renderer(r, id->get<std::string>()));
        }
        if (const Json* l = member(&j, "lockupViewModel"); l && l->is_object()) {
            std::string type = str_or_empty(member(l, "contentType"));
            const Json* id = member(l, "contentId");
            // Lockups also stand for things other than videos; only a content type containing
            // "VIDEO" with a non-empty id becomes a row.
            if (type.find("VIDEO") != std::string::npos && id && id->is_string() &&
                !id->get_ref<const std::string&>().empty())
                out.push_back(from_video_lockup(l, id->get<std::string>()));
        }
        // The two item forms are not entered again, whether or not they gave a row, so nothing
        // nested inside an item is listed as a further row.
        for (const auto& [k, v] : j.get_ref<const Json::object_t&>())
            if (k != "playlistVideoRenderer" && k != "lockupViewModel") walk_playlist_videos(v, out);
    } else if (j.is_array()) {
        for (const auto& e : j) walk_playlist_videos(e, out);
    }
}

std::string write_items_answer(const std::vector<VideoItem>& rows, std::string_view next, std::string_view title) {
    std::string out = "{";
    write_video_items(out, rows);
    out += ",\"nextPageToken\":";
    write_json_string(out, next);
    out += ",\"title\":";
    write_json_string(out, title);
    out += '}';
    return out;
}

// An empty first page is not yet a failure: if the list id carries a seed video, the answer is one
// row with only id and thumbnail, without a next token or title.
Result<std::string> answer_first_page(const Json& data, std::string_view list_id) {
    auto rows = collect_playlist_videos(data);
    if (rows.empty()) {
        auto seed = radio_seed_video_id(list_id);
        if (!seed) return fail(std::string(kUnavailable));
        VideoItem v;
        v.videoId = *seed;
        v.thumb = fmt::format("https://i.ytimg.com/vi/{}/hqdefault.jpg", *seed);
        return write_items_answer({v}, "", "");
    }
    return write_items_answer(rows, playlist_next_token(data), playlist_title(data));
}

// The first page's attempts; keeps itself alive across the waits.
struct FirstPage : std::enable_shared_from_this<FirstPage> {
    // Environment and list id are held by value because a retry runs after playlist_items has
    // returned. timers is only a reference, so it must outlive the run.
    Env env;
    std::string list_id;
    Timers& timers;
    Done done;
    int attempts = 0;

    FirstPage(Env e, std::string id, Timers& t, Done d)
        : env(std::move(e)), list_id(std::move(id)), timers(t), done(std::move(d)) {}

    // Each path either calls done and returns or schedules one more attempt, which is what keeps
    // done to a single call.
    void attempt() {
        ++attempts;
        // hl=en asks for English texts.
        auto url = fmt::format("{}/playlist?list={}&hl=en", env.base, percent_encode(list_id));
        auto page = fetch_page(env, url);
        // A transport failure is not retried: only a page without data is.
        if (!page) return done(std::unexpected(page.error()));
        auto data = extract_page_json(*page, "ytInitialData");
        if (data) return done(answer_first_page(*data, list_id));
        if (attempts >= kPlaylistAttempts) return done(fail("YouTube: could not parse playlist page"));
        // The captured pointer keeps this object alive until the timer fires; once playlist_items
        // has returned, nothing else here owns it. The wait grows with the attempts made: 700 ms
        // after the first, 1400 ms after the second.
        timers.after(kPlaylistRetryStep * attempts, [self = shared_from_this()] { self->attempt(); });
    }
};

}  // namespace

std::vector<VideoItem> collect_playlist_videos(const Json& j) {
    std::vector<VideoItem> out;
    walk_playlist_videos(j, out);
    return out;
}

// The seed is the 11-character video id behind the prefix, so the total length tells the forms
// apart: 2 + 11 = 13, 4 + 11 = 15, 6 + 11 = 17. "RDMMabcdefghijk" has 15 characters and gives
// "abcdefghijk". Other lengths, or a character outside the id alphabet, give none.
std::optional<std::string> radio_seed_video_id(std::string_view id) {
    if (!id.starts_with("RD")) return std::nullopt;
    std::string_view seed;
    if (id.size() == 13) {
        seed = id.substr(2);
    } else if (id.size() == 17 && id.starts_with("RDAMVM")) {
        seed = id.substr(6);
    } else if (id.size() == 15 && (id.starts_with("RDMM") || id.starts_with("RDEM"))) {
        seed = id.substr(4);
    } else {
        return std::nullopt;
    }
    for (char c : seed)
        if (!is_id_char(c)) return std::nullopt;
    return std::string(seed);
}

std::string playlist_title(const Json& data) {
    // An empty header title falls through to the next source, whereas a metadata title is returned
    // as soon as it is a string, even an empty one.
    if (auto t = get_text(path(&data, "header", "playlistHeaderRenderer", "title")); !t.empty()) return t;
    if (const Json* t = path(&data, "metadata", "playlistMetadataRenderer", "title"); t && t->is_string())
        return t->get<std::string>();
    if (const Json* t = path(&data, "microformat", "microformatDataRenderer", "title"); t && t->is_string())
        return t->get<std::string>();
    return {};
}

std::string playlist_next_token(const Json& data) {
    // Beside the item list the page may offer a token for further page sections; it is no
    // page of items. When the list itself is complete it carries no token.
    if (const Json* list = find_key(data, "playlistVideoListRenderer"); list && list->is_object())
        return next_page_token(*list, {});
    return next_page_token(data, {});
}

void playlist_items(Env env, std::string_view list_id, std::string_view page_token, Timers& timers, Done done) {
    std::string id(trim_unicode(list_id));
    auto token = trim_unicode(page_token);
    // With a page token the list id is not used and there is no retry: done is called before this
    // function returns. The title is left empty on such pages.
    if (!token.empty()) {
        auto data = api_post(env, ApiPath::Browse, "continuation", token);
        if (!data) return done(std::unexpected(data.error()));
        return done(write_items_answer(collect_playlist_videos(*data), playlist_next_token(*data), ""));
    }
    // The run must be owned by a shared_ptr before attempt() is called, because shared_from_this
    // throws without such an owner.
    auto run = std::make_shared<FirstPage>(std::move(env), std::move(id), timers, std::move(done));
    run->attempt();
}

// Sorts the header's texts into fields by wording. Each text fills at most one field and the first
// match keeps it: "12 videos", "3,400 views", "Updated today" and "by Ann" give the two counts,
// the update text and the channel "Ann". Fields without a match stay empty.
PlaylistMeta read_playlist_meta(const Json& data) {
    PlaylistMeta m;
    const Json* found = find_key(data, "pageHeaderViewModel");
    // Without a page header the whole tree is searched, for the texts as well as for the avatar
    // below.
    const Json& header = found ? *found : data;
    for (const auto& t : collect_texts(header)) {
        auto l = lower_ascii(t);
        if (m.videoCount.empty() && l.find("video") != std::string::npos && has_digit(t)) {
            m.videoCount = t;
        } else if (m.viewCount.empty() && l.find("view") != std::string::npos && has_digit(t)) {
            m.viewCount = t;
        } else if (m.updated.empty() && (t.starts_with("Updated") || l.find(" ago") != std::string::npos)) {
            m.updated = t;
        } else if (m.channel.empty() && t.starts_with("by ")) {
            m.channel = t.substr(3);
        }
    }
    // The sidebar statistics speak last and win.
    if (const Json* stats = find_key(data, "stats"); stats && stats->is_array()) {
        for (const auto& e : *stats) {
            auto s = get_text(e);
            auto l = lower_ascii(s);
            auto trimmed = trim_unicode(s);
            std::string_view word = trimmed;
            // Finds the first word by stepping over whole code points, so that Unicode spaces also
            // end it. i is the start of the current character, so the word stops just before the
            // space; a text without one is a single word.
            for (size_t i = 0; i < trimmed.size();) {
                size_t j = i;
                if (is_unicode_space(next_code_point(trimmed, j))) {
                    word = trimmed.substr(0, i);
                    break;
                }
                i = j;
            }
            // Only a first word of digits and commas counts: "1,234 views" replaces the header's
            // view count, while "No views" leaves it untouched.
            bool count = !word.empty() && word.find_first_not_of("0123456789,") == std::string_view::npos;
            if (count && l.find("view") != std::string::npos) {
                m.viewCount = s;
            } else if (l.find("updated") != std::string::npos) {
                m.updated = s;
            }
        }
    }
    if (const Json* avatar = find_key(header, "avatarViewModel")) m.channelAvatar = last_source_url(*avatar).value_or("");
    return m;
}

// Makes a single attempt: unlike playlist_items, a page without data fails at once. Facts that
// were not found are written as empty strings.
Result<std::string> playlist_meta(const Env& env, std::string_view list_id) {
    auto url = fmt::format("{}/playlist?list={}&hl=en", env.base, percent_encode(list_id));
    QLR_TRY(std::string page, fetch_page(env, url));
    auto data = extract_page_json(page, "ytInitialData");
    if (!data) return fail("YouTube: could not parse playlist page");
    auto m = read_playlist_meta(*data);
    std::string out = "{\"channel\":";
    write_json_string(out, m.channel);
    out += ",\"channelAvatar\":";
    write_json_string(out, m.channelAvatar);
    out += ",\"videoCount\":";
    write_json_string(out, m.videoCount);
    out += ",\"viewCount\":";
    write_json_string(out, m.viewCount);
    out += ",\"updated\":";
    write_json_string(out, m.updated);
    out += '}';
    return out;
}

}  // namespace qlr::yt
