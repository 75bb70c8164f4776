/*
 * Fetches comment pages and reply pages and rewrites them as one compact JSON form. A first page
 * takes two requests: the video's answer yields a token, and that token yields the comments; a
 * chosen sort order adds a third. Later pages and replies need only their continuation token. The
 * answers then go through assemble, which reads comments in the entity form or else the renderer
 * form, finds the next token and writes the page. The parsers walk the JSON tree and pass over
 * shapes they do not know, so an unfamiliar layout gives fewer items, not an error.
 */
#include "youtube/comments.hpp"

#include <algorithm>

namespace qlr::yt {

namespace {

// An item with neither author nor text has nothing to show and is dropped; one of the two is
// enough to keep it.
bool keep(const CommentItem& c) { return !c.author.empty() || !c.text.empty(); }

// Reads one comment of the entity form. Its reply token is not part of the entity, so it is looked
// up by comment id in the map built from the threads; without a match replyToken stays empty.
CommentItem from_entity(const Json* p, const ReplyTokens& replies) {
    CommentItem c;
    c.author = str_or_empty(path(p, "author", "displayName"));
    c.authorThumb = str_or_empty(path(p, "author", "avatarThumbnailUrl"));
    c.text = str_or_empty(path(p, "properties", "content", "content"));
    const Json* toolbar = member(p, "toolbar");
    // The count for a viewer who has not liked the comment is preferred; the liked variant is read
    // only when that member is absent.
    if (const Json* notliked = member(toolbar, "likeCountNotliked")) {
        c.likes = str_or_empty(notliked);
    } else {
        c.likes = str_or_empty(member(toolbar, "likeCountLiked"));
    }
    c.published = str_or_empty(path(p, "properties", "publishedTime"));
    c.replyCount = str_or_empty(member(toolbar, "replyCount"));
    c.commentId = str_or_empty(path(p, "properties", "commentId"));
    if (auto it = replies.find(c.commentId); it != replies.end()) c.replyToken = it->second;
    return c;
}

// Reads one comment of the renderer form. replyCount and replyToken are not filled here and stay
// empty.
CommentItem from_renderer(const Json* r) {
    CommentItem c;
    c.author = get_text(member(r, "authorText"));
    c.authorThumb = last_thumbnail_url(member(r, "authorThumbnail"));
    c.text = get_text(member(r, "contentText"));
    c.likes = get_text(member(r, "voteCount"));
    c.published = get_text(member(r, "publishedTimeText"));
    c.commentId = str_or_empty(member(r, "commentId"));
    return c;
}

// Reduces a count label to its number, keeping the separators: runs "1,234" and " Comments" are
// joined and give "1,234". A label that is neither simpleText nor runs gives an empty string.
std::string count_digits(const Json* count) {
    std::string raw;
    if (count && count->is_object()) {
        if (const Json* simple = member(count, "simpleText"); simple && simple->is_string()) {
            raw = simple->get<std::string>();
        } else if (const Json* runs = member(count, "runs"); runs && runs->is_array()) {
            for (const auto& r : *runs) raw += str_or_empty(member(&r, "text"));
        }
    }
    std::string kept;
    for (char c : raw)
        if ((c >= '0' && c <= '9') || c == ',' || c == '.') kept += c;
    // Separators at either end come from the sentence, not the number: "Comments: 12." keeps "12."
    // and ends as "12". If nothing but separators was kept, the result is empty.
    auto first = kept.find_first_not_of(",.");
    if (first == std::string::npos) return {};
    auto last = kept.find_last_not_of(",.");
    return kept.substr(first, last - first + 1);
}

bool is_comment_section(const Json* section) {
    const Json* id = member(section, "sectionIdentifier");
    return id && id->is_string() && id->get_ref<const std::string&>().find("comment") != std::string::npos;
}

// Tells a page that has a comment section without a token from a page with no such section;
// first_comments_token treats the two differently.
bool has_comment_section(const Json& j) {
    if (j.is_object()) {
        for (const auto& [k, v] : j.get_ref<const Json::object_t&>()) {
            if (k == "itemSectionRenderer" && is_comment_section(&v)) return true;
            if (has_comment_section(v)) return true;
        }
    } else if (j.is_array()) {
        for (const auto& e : j)
            if (has_comment_section(e)) return true;
    }
    return false;
}

// Every token except those of the related-videos list, which never leads to comments.
void tokens_outside_related(const Json& j, std::vector<std::string>& out) {
    if (j.is_object()) {
        const auto& o = j.get_ref<const Json::object_t&>();
        // The token is taken at the object that holds continuationCommand, and the walk then goes
        // on into the children, so out follows walk order. The caller relies on that order when it
        // takes the last one.
        if (const Json* t = path(&j, "continuationCommand", "token"); t && t->is_string())
            out.push_back(t->get<std::string>());
        for (const auto& [k, v] : o)
            if (k != "secondaryResults") tokens_outside_related(v, out);
    } else if (j.is_array()) {
        for (const auto& e : j) tokens_outside_related(e, out);
    }
}

std::string assemble(const Json& a, const ReplyTokens& replies, bool first_page) {
    std::vector<CommentItem> items;
    parse_comment_entities(a, replies, items);
    // The renderer form is read only when the entities gave no item, so a page carrying both forms
    // does not list its comments twice.
    if (items.empty()) parse_comment_renderers(a, items);
    auto next = next_page_token(a, collect_sort_tokens(a));
    // The total is looked up only for a first page; later pages and replies write an empty string.
    std::string total = first_page ? comment_count_text(a).value_or("") : std::string();
    return write_comment_page(items, next, false, total);
}

}  // namespace

void parse_comment_entities(const Json& response, const ReplyTokens& replies, std::vector<CommentItem>& out) {
    const Json* mutations = path(&response, "frameworkUpdates", "entityBatchUpdate", "mutations");
    if (!mutations || !mutations->is_array()) return;
    for (const auto& m : *mutations) {
        const Json* payload = path(&m, "payload", "commentEntityPayload");
        // The lookup above went through payload, so the member exists here and can be
        // dereferenced; the check drops a payload that is not an object.
        if (!payload || !member(&m, "payload")->is_object()) continue;
        auto c = from_entity(payload, replies);
        if (keep(c)) out.push_back(std::move(c));
    }
}

void parse_comment_renderers(const Json& j, std::vector<CommentItem>& out) {
    if (j.is_array()) {
        for (const auto& e : j) parse_comment_renderers(e, out);
        return;
    }
    if (!j.is_object()) return;
    // A thread's own comment is tried first, then a bare commentRenderer. When the thread form
    // matches, the return below also skips the replies nested in that thread, so they are not
    // listed as top-level comments. A thread without a usable comment is walked like an ordinary
    // object.
    const Json* renderer = nullptr;
    const Json* thread = member(&j, "commentThreadRenderer");
    const Json* comment = member(thread, "comment");
    if (thread && thread->is_object() && comment && comment->is_object()) renderer = member(comment, "commentRenderer");
    if (!renderer) renderer = member(&j, "commentRenderer");
    if (renderer) {
        // The renderer is the comment: nothing inside it is another one.
        auto c = from_renderer(renderer);
        if (keep(c)) out.push_back(std::move(c));
        return;
    }
    for (const auto& [k, v] : j.get_ref<const Json::object_t&>()) parse_comment_renderers(v, out);
}

// Gathers the tokens of the sort menu in menu order. The order matters: comments() uses its sort
// argument as an index into this list.
std::vector<std::string> collect_sort_tokens(const Json& response) {
    std::vector<std::string> out;
    // A lambda cannot name itself, so it receives itself as a parameter in order to recurse.
    auto walk = [&](auto& self, const Json& j) -> void {
        if (j.is_object()) {
            const Json* items = path(&j, "sortFilterSubMenuRenderer", "subMenuItems");
            if (items && items->is_array()) {
                for (const auto& item : *items)
                    if (const Json* t = path(&item, "serviceEndpoint", "continuationCommand", "token");
                        t && t->is_string())
                        out.push_back(t->get<std::string>());
            }
            for (const auto& [k, v] : j.get_ref<const Json::object_t&>()) self(self, v);
        } else if (j.is_array()) {
            for (const auto& e : j) self(self, e);
        }
    };
    walk(walk, response);
    return out;
}

// Links each thread's comment id to the token that opens its replies. Threads without an id, a
// replies member or a continuation get no entry.
ReplyTokens map_reply_tokens(const Json& response) {
    ReplyTokens map;
    auto walk = [&](auto& self, const Json& j) -> void {
        if (j.is_object()) {
            if (const Json* t = member(&j, "commentThreadRenderer")) {
                const Json* id = find_string(*t, "commentId");
                const Json* replies = member(t, "replies");
                if (id && replies) {
                    auto tokens = collect_continuations(*replies);
                    // try_emplace keeps the first entry if the same comment id turns up again, and
                    // of several continuations the first is used.
                    if (!tokens.empty()) map.try_emplace(id->get<std::string>(), std::move(tokens.front()));
                }
            }
            for (const auto& [k, v] : j.get_ref<const Json::object_t&>()) self(self, v);
        } else if (j.is_array()) {
            for (const auto& e : j) self(self, e);
        }
    };
    walk(walk, response);
    return map;
}

// Returns the first count found. No value means no header with a countText was met; an empty
// string means the text was there but held no digits, and that still ends the search.
std::optional<std::string> comment_count_text(const Json& j) {
    if (j.is_array()) {
        for (const auto& e : j)
            if (auto hit = comment_count_text(e)) return hit;
        return std::nullopt;
    }
    if (!j.is_object()) return std::nullopt;
    if (const Json* header = member(&j, "commentsHeaderRenderer")) {
        if (header->is_object() && member(header, "countText")) return count_digits(member(header, "countText"));
        return std::nullopt;
    }
    for (const auto& [k, v] : j.get_ref<const Json::object_t&>())
        if (auto hit = comment_count_text(v)) return hit;
    return std::nullopt;
}

std::optional<std::string> comment_section_token(const Json& j) {
    if (j.is_array()) {
        for (const auto& e : j)
            if (auto hit = comment_section_token(e)) return hit;
        return std::nullopt;
    }
    if (!j.is_object()) return std::nullopt;
    if (const Json* section = member(&j, "itemSectionRenderer"); section && is_comment_section(section)) {
        auto tokens = collect_continuations(*section);
        // A comment section without a continuation does not end the search: its children and the
        // rest of the tree are still walked.
        if (!tokens.empty()) return tokens.front();
    }
    for (const auto& [k, v] : j.get_ref<const Json::object_t&>())
        if (auto hit = comment_section_token(v)) return hit;
    return std::nullopt;
}

std::optional<std::string> first_comments_token(const Json& response) {
    if (auto token = comment_section_token(response)) return token;
    // A comment section that offers no token: the comments are turned off.
    if (has_comment_section(response)) return std::nullopt;
    // With no section marked as comments, the last token outside the related list is the best
    // candidate left. This must come after the check above, or a page with comments turned off
    // would follow an unrelated token.
    std::vector<std::string> tokens;
    tokens_outside_related(response, tokens);
    if (tokens.empty()) return std::nullopt;
    return tokens.back();
}

// Writes the keys in a fixed order, with absent values as empty strings. Counts are written as
// strings too, since they are display texts and may hold more than digits.
std::string write_comment_page(const std::vector<CommentItem>& items, std::string_view next, bool disabled,
                               std::string_view total) {
    std::string out = "{\"items\":[";
    for (size_t i = 0; i < items.size(); ++i) {
        const auto& c = items[i];
        if (i) out += ',';
        out += "{\"author\":";
        write_json_string(out, c.author);
        out += ",\"authorThumb\":";
        write_json_string(out, c.authorThumb);
        out += ",\"text\":";
        write_json_string(out, c.text);
        out += ",\"likes\":";
        write_json_string(out, c.likes);
        out += ",\"published\":";
        write_json_string(out, c.published);
        out += ",\"replyCount\":";
        write_json_string(out, c.replyCount);
        out += ",\"replyToken\":";
        write_json_string(out, c.replyToken);
        out += ",\"commentId\":";
        write_json_string(out, c.commentId);
        out += '}';
    }
    out += "],\"nextPageToken\":";
    write_json_string(out, next);
    out += disabled ? ",\"disabled\":true" : ",\"disabled\":false";
    out += ",\"total\":";
    write_json_string(out, total);
    out += '}';
    return out;
}

Result<std::string> comments(const Env& env, std::string_view video_id, std::string_view page_token,
                             std::uint32_t sort) {
    // A page token is enough by itself: video_id and sort are ignored, and the page is marked as
    // not the first, so it carries no total.
    if (!page_token.empty()) {
        QLR_TRY(Json a, api_post(env, ApiPath::Next, "continuation", page_token));
        return assemble(a, map_reply_tokens(a), false);
    }
    QLR_TRY(Json first, api_post(env, ApiPath::Next, "videoId", video_id));
    auto token = first_comments_token(first);
    // Having no token is an ordinary answer, not an error: an empty page with disabled set to
    // true.
    if (!token) return write_comment_page({}, "", true, "");
    QLR_TRY(Json a, api_post(env, ApiPath::Next, "continuation", *token));
    // Sort 0 keeps the order the first answer already has and saves a request. An index beyond the
    // menu does the same: with two tokens, 1 fetches sorts[1] and 2 leaves the page as it is.
    if (sort != 0) {
        auto sorts = collect_sort_tokens(a);
        if (sort < sorts.size()) {
            QLR_TRY(Json sorted, api_post(env, ApiPath::Next, "continuation", sorts[sort]));
            // From here on the items, reply tokens, next token and total all come from the sorted
            // answer.
            a = std::move(sorted);
        }
    }
    return assemble(a, map_reply_tokens(a), true);
}

Result<std::string> comment_replies(const Env& env, std::string_view token, std::string_view page_token) {
    // token opens the first page of replies and page_token the later ones. The reply map is empty,
    // so replies carry no reply token of their own.
    QLR_TRY(Json a, api_post(env, ApiPath::Next, "continuation", page_token.empty() ? token : page_token));
    return assemble(a, {}, false);
}

}  // namespace qlr::yt
