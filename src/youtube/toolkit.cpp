/*
 * Sends the site's requests, reads the JSON that comes back and writes rows as JSON text. Page
 * text or an API answer goes through one parser, which builds a key-sorted tree and drops noise
 * members on the way. The walkers then search that tree by key, handing back copied strings or
 * pointers into it; such pointers last only as long as the tree stays alive and unchanged. Missing
 * or mistyped data comes back from the walkers as null or empty, not as an error.
 */
#include "youtube/toolkit.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "core/http_status.hpp"
#include "core/text.hpp"

namespace qlr::yt {

namespace {

const Json::object_t* as_object(const Json* j) {
    return j && j->is_object() ? &j->get_ref<const Json::object_t&>() : nullptr;
}

// The search resumes behind the inserted text, so a replacement that contains the pattern is not
// replaced again. An empty pattern matches everywhere and would keep the loop running, hence the
// early return.
void replace_all(std::string& s, std::string_view what, std::string_view with) {
    if (what.empty()) return;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
        s.replace(at, what.size(), with);
}

std::string_view api_name(ApiPath p) {
    switch (p) {
        case ApiPath::Search: return "search";
        case ApiPath::Browse: return "browse";
        case ApiPath::Next: return "next";
    }
    return "next";
}

// The word the refusal text names the path by.
std::string_view api_label(ApiPath p) {
    switch (p) {
        case ApiPath::Search: return "search";
        case ApiPath::Browse: return "browse";
        case ApiPath::Next: return "comments";
    }
    return "comments";
}

// Each object is reported before its members, so matches arrive outermost first. The callback is
// passed by reference, so one lambda and its captures serve the whole recursion.
template <class F>
void walk_objects(const Json& j, F& at_object) {
    if (const auto* o = as_object(&j)) {
        at_object(*o);
        for (const auto& [k, v] : *o) walk_objects(v, at_object);
    } else if (j.is_array()) {
        for (const auto& e : j) walk_objects(e, at_object);
    }
}

}  // namespace

// --- requests -------------------------------------------------------------------------

std::string scrub_transport_text(std::string text, std::string_view url, std::string_view key) {
    // The whole address has to go first: taking out the key or the query earlier would alter the
    // address inside the text, and it would no longer match. The query and the key are then
    // removed on their own, in case the message quotes only a part.
    replace_all(text, url, "");
    if (auto q = url.find('?'); q != std::string_view::npos) replace_all(text, url.substr(q), "");
    if (!key.empty()) {
        // The key can appear as the address spells it or raw, so both spellings are removed.
        replace_all(text, percent_encode(key), "");
        replace_all(text, key, "");
    }
    return text;
}

Result<std::string> fetch_page(const Env& env, const std::string& url) {
    HttpRequest req;
    req.url = url;
    req.headers = {{"User-Agent", std::string(kDesktopUserAgent)},
                   {"Accept-Language", std::string(kAcceptLanguage)},
                   {"Cookie", std::string(kConsentCookie)}};
    auto resp = env.http.send(req);
    if (!resp) return fail(fmt::format("network: {}", scrub_transport_text(resp.error().text, url, env.key)));
    // The JSON reader rejects malformed UTF-8, so one bad byte inside the page's data would
    // otherwise make the later extraction fail.
    return to_valid_utf8(std::move(resp->body));
}

Result<Json> api_post(const Env& env, ApiPath path, std::string_view member, std::string_view value) {
    HttpRequest req;
    req.method = "POST";
    req.url = fmt::format("{}/youtubei/v1/{}?key={}", env.base, api_name(path), percent_encode(env.key));
    req.headers = {{"User-Agent", std::string(kDesktopUserAgent)}, {"Content-Type", "application/json"}};
    // Members in key order: "context" sorts before both "continuation" and "videoId".
    std::string body = fmt::format(R"({{"context":{{"client":{{"clientName":"{}","clientVersion":"{}","hl":"en"}}}},)",
                                   kClientName, kClientVersion);
    // The text so far ends with the comma after "context", so the extra member can follow
    // directly. Name and value are written as JSON strings, which keeps quotes in a value from
    // breaking the body.
    write_json_string(body, member);
    body += ':';
    write_json_string(body, value);
    body += '}';
    req.body = std::move(body);

    auto resp = env.http.send(req);
    if (!resp) return fail(fmt::format("network: {}", scrub_transport_text(resp.error().text, req.url, env.key)));
    // Tested before the body is parsed, so an error page in HTML is reported by its status and not
    // as invalid JSON.
    if (resp->status < 200 || resp->status > 299)
        return fail(fmt::format("YouTube {} HTTP {}", api_label(path), status_line(resp->status)));
    auto j = parse_network_json(resp->body);
    // The decoder's own message can quote the body, which may echo the request address.
    if (!j) return fail("network: error decoding response body: not valid JSON");
    return std::move(*j);
}

// --- page data ------------------------------------------------------------------------

bool is_noise_key(std::string_view key) {
    // "menuRenderer" is an item's action menu; a sort menu stands under "menu" or "sortMenu"
    // and stays.
    static constexpr std::string_view kNoise[] = {
        "accessibility",     "accessibilityData",     "apiUrl",         "clickTrackingParams",
        "commandMetadata",   "height",                "iconType",       "label",
        "loggingDirectives", "menuRenderer",          "params",         "playerParams",
        "rootVe",            "sendPost",              "serializedContextData", "style",
        "thumbnailOverlays", "trackingParams",        "watchEndpointSupportedOnesieConfig",
        "webPageType",       "width",
    };
    // Whole names are compared, case included: "style" is dropped while "styles" would stay.
    for (auto n : kNoise)
        if (n == key) return true;
    return false;
}

namespace {

// Builds the tree as nlohmann's own reader does (a repeated key keeps its last value),
// leaving out the values of noise members whatever their type.
class NetworkJsonBuilder final : public nlohmann::json_sax<Json> {
public:
    Json root;

    bool null() override { return scalar(Json(nullptr)); }
    bool boolean(bool v) override { return scalar(Json(v)); }
    bool number_integer(number_integer_t v) override { return scalar(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return scalar(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return scalar(Json(v)); }
    bool string(string_t& v) override { return scalar(Json(std::move(v))); }
    // JSON text has no binary values; returning false would stop the read.
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(Json::value_t::object); }
    bool start_array(std::size_t) override { return open(Json::value_t::array); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& k) override {
        // Keys inside a dropped container are not needed, as the next key after it closes
        // overwrites key_.
        if (skipping_ == 0) key_ = std::move(k);
        return true;
    }
    // Returning false makes sax_parse report failure instead of throwing.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // True when the value that comes next belongs to a noise member.
    bool noise_next() const { return !stack_.empty() && stack_.back()->is_object() && is_noise_key(key_); }

    // Stores v as the root, at the end of the open array or under key_ in the open object, and
    // returns the address of the stored node so that open() can push it.
    Json* place(Json&& v) {
        if (stack_.empty()) {
            root = std::move(v);
            return &root;
        }
        Json* top = stack_.back();
        if (top->is_array()) {
            auto& a = top->get_ref<Json::array_t&>();
            a.push_back(std::move(v));
            return &a.back();
        }
        auto& o = top->get_ref<Json::object_t&>();
        return &o.insert_or_assign(std::move(key_), std::move(v)).first->second;
    }
    // A dropped value still returns true, since false would abort the whole read.
    bool scalar(Json&& v) {
        if (skipping_ == 0 && !noise_next()) place(std::move(v));
        return true;
    }
    // A dropped container is only counted, never stored. In {"style":{"a":[1]},"b":2} the brace
    // after "style" sets skipping_ to 1 and the bracket to 2; their ends bring it back to 0, and
    // "b" is stored as usual.
    bool open(Json::value_t type) {
        if (skipping_ > 0 || noise_next()) {
            ++skipping_;
        } else {
            stack_.push_back(place(Json(type)));
        }
        return true;
    }
    // Skipped containers never entered stack_, so an end event pops only when skipping_ is 0. This
    // keeps the stack in step with the nesting.
    bool close() {
        if (skipping_ > 0) {
            --skipping_;
        } else {
            stack_.pop_back();
        }
        return true;
    }

    // Open containers from the outermost to the innermost, as pointers into root. They stay valid
    // because a container gains no new element while one of its children is still open.
    std::vector<Json*> stack_;
    std::string key_;
    size_t skipping_ = 0;  // depth inside a noise member's container
};

}  // namespace

// On failure the partly built tree is thrown away with the builder, so callers see a complete
// value or none.
std::optional<Json> parse_network_json(std::string_view text, bool whole) {
    NetworkJsonBuilder builder;
    if (!Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, whole))
        return std::nullopt;
    return std::move(builder.root);
}

std::optional<Json> extract_page_json(std::string_view page, std::string_view name) {
    if (name.empty()) return std::nullopt;
    size_t eq = std::string_view::npos;
    for (size_t from = 0;;) {
        // An occurrence counts only when "=" follows, with blanks, quotes or "]" allowed between.
        // With the name ytInitialData, both ytInitialData = {...} and window["ytInitialData"] =
        // {...} match. A mere mention does not, and the search goes on one character after its
        // start.
        size_t at = page.find(name, from);
        if (at == std::string_view::npos) return std::nullopt;
        size_t i = at + name.size();
        while (i < page.size() && (page[i] == ' ' || page[i] == '"' || page[i] == '\'' || page[i] == ']')) ++i;
        if (i < page.size() && page[i] == '=') {
            eq = i;
            break;
        }
        from = at + 1;
    }
    // The first assignment decides: whatever goes wrong from here on, no later one is tried.
    size_t open = page.find('{', eq + 1);
    if (open == std::string_view::npos) return std::nullopt;
    // Reading one JSON value from the "{" ends exactly at the brace that closes it (braces in
    // strings do not count), and fails where that brace is missing or the text is not JSON:
    // the same outcome as matching braces first, in one pass.
    return parse_network_json(page.substr(open), /*whole=*/false);
}

// --- walkers --------------------------------------------------------------------------

const Json* member(const Json* j, std::string_view key) {
    // Null is accepted as well as a non-object, which lets lookups be chained without checks
    // between them. A member whose value is JSON null still gives a pointer, so callers also test
    // the type.
    const auto* o = as_object(j);
    if (!o) return nullptr;
    auto it = o->find(key);
    return it == o->end() ? nullptr : &it->second;
}

std::string str_or_empty(const Json* v) { return v && v->is_string() ? v->get<std::string>() : std::string(); }

// An object's own member wins over a deeper one, even one under an earlier key: looking for "b" in
// {"a":{"b":1},"b":2} finds 2.
const Json* find_key(const Json& j, std::string_view key) {
    if (const auto* o = as_object(&j)) {
        if (auto it = o->find(key); it != o->end()) return &it->second;
        for (const auto& [k, v] : *o)
            if (const Json* hit = find_key(v, key)) return hit;
    } else if (j.is_array()) {
        for (const auto& e : j)
            if (const Json* hit = find_key(e, key)) return hit;
    }
    return nullptr;
}

// Unlike find_key, a member of the right name but another type does not end the search: "text" in
// {"text":{"text":"12"}} finds "12".
const Json* find_string(const Json& j, std::string_view key) {
    if (const auto* o = as_object(&j)) {
        if (auto it = o->find(key); it != o->end() && it->second.is_string()) return &it->second;
        for (const auto& [k, v] : *o)
            if (const Json* hit = find_string(v, key)) return hit;
    } else if (j.is_array()) {
        for (const auto& e : j)
            if (const Json* hit = find_string(e, key)) return hit;
    }
    return nullptr;
}

// A "simpleText" string wins over "runs". Runs are joined without a separator, so "1.2M" and "
// views" give "1.2M views"; a run without a string "text" adds nothing.
std::string get_text(const Json* v) {
    if (const Json* simple = member(v, "simpleText"); simple && simple->is_string()) return simple->get<std::string>();
    const Json* runs = member(v, "runs");
    if (!runs || !runs->is_array()) return {};
    std::string out;
    for (const auto& r : *runs)
        if (const Json* t = member(&r, "text"); t && t->is_string()) out += t->get_ref<const std::string&>();
    return out;
}

// Matches only the form {"text":{"content":"..."}}; a "text" that is a plain string is passed
// over.
std::vector<std::string> collect_texts(const Json& j) {
    std::vector<std::string> out;
    auto at = [&](const Json::object_t& o) {
        auto it = o.find(std::string_view("text"));
        if (it == o.end()) return;
        if (const Json* c = member(&it->second, "content"); c && c->is_string()) out.push_back(c->get<std::string>());
    };
    walk_objects(j, at);
    return out;
}

// Tokens keep the walk order and duplicates are kept. next_page_token depends on that order, since
// it reads the list from the back.
std::vector<std::string> collect_continuations(const Json& j) {
    std::vector<std::string> out;
    auto at = [&](const Json::object_t& o) {
        auto it = o.find(std::string_view("continuationCommand"));
        if (it == o.end()) return;
        if (const Json* t = member(&it->second, "token"); t && t->is_string()) out.push_back(t->get<std::string>());
    };
    walk_objects(j, at);
    return out;
}

// With tokens A, B, C and C excluded the result is B. Exclusion goes by the token's text, so the
// same token found elsewhere in the tree is refused too; an empty string means none is left.
std::string next_page_token(const Json& j, const std::vector<std::string>& excluded) {
    auto tokens = collect_continuations(j);
    for (auto it = tokens.rbegin(); it != tokens.rend(); ++it)
        if (std::find(excluded.begin(), excluded.end(), *it) == excluded.end()) return *it;
    return {};
}

// "Last" refers to the entry within one "sources" array, while the first suitable array in the
// walk is the one used. An array whose last entry has no string "url" does not stop the search.
std::optional<std::string> last_source_url(const Json& j) {
    if (const auto* o = as_object(&j)) {
        if (auto it = o->find(std::string_view("sources")); it != o->end() && it->second.is_array() &&
                                                             !it->second.empty()) {
            if (const Json* url = member(&it->second.back(), "url"); url && url->is_string())
                return url->get<std::string>();
        }
        for (const auto& [k, v] : *o)
            if (auto hit = last_source_url(v)) return hit;
    } else if (j.is_array()) {
        for (const auto& e : j)
            if (auto hit = last_source_url(e)) return hit;
    }
    return std::nullopt;
}

// Only the last entry is looked at: if it has no string "url", the result is empty and earlier
// entries are not tried.
std::string last_thumbnail_url(const Json* obj) {
    const Json* thumbs = member(obj, "thumbnails");
    if (!thumbs || !thumbs->is_array() || thumbs->empty()) return {};
    return str_or_empty(member(&thumbs->back(), "url"));
}

// --- durations and numbers ------------------------------------------------------------

bool is_duration(std::string_view text) {
    std::vector<std::string_view> pieces;
    // The piece after the last colon is kept even when empty, so "1:" gives "1" and "", and the
    // empty piece is refused below.
    for (size_t from = 0;;) {
        size_t colon = text.find(':', from);
        pieces.push_back(text.substr(from, colon == std::string_view::npos ? std::string_view::npos : colon - from));
        if (colon == std::string_view::npos) break;
        from = colon + 1;
    }
    if (pieces.size() != 2 && pieces.size() != 3) return false;
    for (size_t i = 0; i < pieces.size(); ++i) {
        auto p = pieces[i];
        if (p.empty() || !std::ranges::all_of(p, [](char c) { return c >= '0' && c <= '9'; })) return false;
        // The first piece may have one or two digits, the others need exactly two: "4:05" and
        // "12:34:56" pass, "4:5" and "123:45" do not.
        if (i == 0 ? p.size() > 2 : p.size() != 2) return false;
    }
    return true;
}

// Gives the first badge text that is a duration. A badge with other wording does not end the
// search, which goes on through its own contents and the rest of the tree.
std::string badge_duration(const Json& j) {
    if (const auto* o = as_object(&j)) {
        if (auto it = o->find(std::string_view("thumbnailBadgeViewModel")); it != o->end()) {
            if (const Json* t = member(&it->second, "text"); t && t->is_string()) {
                auto trimmed = trim_unicode(t->get_ref<const std::string&>());
                if (is_duration(trimmed)) return std::string(trimmed);
            }
        }
        for (const auto& [k, v] : *o)
            if (auto hit = badge_duration(v); !hit.empty()) return hit;
    } else if (j.is_array()) {
        for (const auto& e : j)
            if (auto hit = badge_duration(e); !hit.empty()) return hit;
    }
    return {};
}

// Minutes are padded only when hours stand before them: 65 gives "1:05" and 3725 gives "1:02:05".
std::string clock_from_seconds(unsigned long long s) {
    if (s < 3600) return fmt::format("{}:{:02}", s / 60, s % 60);
    return fmt::format("{}:{:02}:{:02}", s / 3600, (s % 3600) / 60, s % 60);
}

// One leading "+" is dropped, and digits must follow it. A minus sign, a blank or a lone "+" gives
// no value.
std::optional<unsigned long long> parse_unsigned(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    unsigned long long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        unsigned d = static_cast<unsigned>(c - '0');
        // Checked before multiplying, because unsigned overflow wraps silently. With v at
        // 1844674407370955161, the digit 5 still fits and gives the 64-bit maximum, while 6 is
        // refused.
        if (v > (~0ULL - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

// --- writers --------------------------------------------------------------------------

namespace {
// The first member of each object must be written with first set to true, or the object would
// start with a comma.
void write_member(std::string& out, std::string_view name, std::string_view value, bool first = false) {
    if (!first) out += ',';
    write_json_string(out, name);
    out += ':';
    write_json_string(out, value);
}
}  // namespace

// Appends a bare member, so the caller supplies the braces around it. Every field is written,
// empty ones as "", and an empty list gives "items":[].
void write_video_items(std::string& out, const std::vector<VideoItem>& items) {
    out += "\"items\":[";
    for (size_t i = 0; i < items.size(); ++i) {
        const auto& v = items[i];
        if (i) out += ',';
        out += '{';
        write_member(out, "videoId", v.videoId, true);
        write_member(out, "title", v.title);
        write_member(out, "channel", v.channel);
        write_member(out, "channelThumb", v.channelThumb);
        write_member(out, "thumb", v.thumb);
        write_member(out, "published", v.published);
        write_member(out, "views", v.views);
        write_member(out, "length", v.length);
        out += '}';
    }
    out += ']';
}

// Rows built from a playlistRenderer never get an updated text, yet the member is still written,
// as "", so every row has the same shape.
void write_playlist_items(std::string& out, const std::vector<PlaylistItem>& items) {
    out += "\"items\":[";
    for (size_t i = 0; i < items.size(); ++i) {
        const auto& p = items[i];
        if (i) out += ',';
        out += '{';
        write_member(out, "listId", p.listId, true);
        write_member(out, "title", p.title);
        write_member(out, "channel", p.channel);
        write_member(out, "thumb", p.thumb);
        write_member(out, "videoCount", p.videoCount);
        write_member(out, "updated", p.updated);
        out += '}';
    }
    out += ']';
}

// --- text -----------------------------------------------------------------------------

namespace {
// Length of the well-formed UTF-8 sequence at s[i], or 0 when the bytes there are not one.
size_t utf8_sequence(std::string_view s, size_t i) {
    // Plain char may be signed, which would make bytes from 0x80 up negative and spoil the range
    // tests below.
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) return 1;
    size_t n = 0;
    // These bounds apply to the second byte only. Narrowing them refuses overlong forms and values
    // above U+10FFFF: after E0 the second byte must be at least A0, so E0 80 80 fails.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // Tested before any following byte is read, so a sequence cut off at the end of the text does
    // not lead to a read past it.
    if (i + n > s.size()) return 0;
    if (b(i + 1) < lo || b(i + 1) > hi) return 0;
    for (size_t k = 2; k < n; ++k)
        if ((b(i + k) & 0xC0) != 0x80) return 0;
    return n;
}
}  // namespace

// The first pass only measures the well-formed prefix, so text that is already valid is returned
// without being rebuilt.
std::string to_valid_utf8(std::string text) {
    size_t i = 0;
    while (i < text.size()) {
        size_t n = utf8_sequence(text, i);
        if (n == 0) break;
        i += n;
    }
    if (i == text.size()) return text;
    std::string out;
    out.reserve(text.size() + 16);
    out.append(text, 0, i);
    while (i < text.size()) {
        size_t n = utf8_sequence(text, i);
        if (n == 0) {
            // Only one byte is consumed per replacement, so E2 82 followed by "B" gives two
            // replacement characters and then "B". The valid byte after a broken sequence is not
            // lost.
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(text, i, n);
            i += n;
        }
    }
    return out;
}

// Works byte by byte and ignores the locale; bytes outside A to Z, including those of multi-byte
// UTF-8 characters, stay as they are.
std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace qlr::yt
