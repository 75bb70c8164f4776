/*
 * Holds the parts of a relay sync that both the round and the live stream build on: configuration,
 * saved progress, wire parsing, log appends and request building. relay_setup yields a RelayConfig
 * that the other steps take. Lines to send go through push_body into a gzip body; received
 * operations are read by read_wire_ops, and append_foreign_lines files them into one log per
 * device, skipping known stamps. Progress lives in a small JSON state file, named after the relay
 * and dataset, that falls back to a default State when it cannot be understood. Mutexes guard the
 * tuning values and the state file's replacement.
 */
#include "relay/relay.hpp"

#include "core/curl_transfer.hpp"

#include <zlib.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>

#include "cindral/hlc.hpp"
#include "cindral/store.hpp"
#include "core/digest.hpp"
#include "core/text.hpp"
#include "secrets/keychain.hpp"
#include "sync/context.hpp"
#include "sync/log_lock.hpp"

namespace qlr::relay {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {
std::mutex g_tuning_mutex;
Tuning g_tuning;
}  // namespace

// Returns a copy made under the lock, so a caller keeps one consistent set of values while
// set_tuning replaces them.
Tuning tuning() {
    std::lock_guard g(g_tuning_mutex);
    return g_tuning;
}

void set_tuning(Tuning t) {
    std::lock_guard g(g_tuning_mutex);
    g_tuning = std::move(t);
}

std::string base_address(std::string_view url) {
    std::string_view s = trim_unicode(url);
    while (s.ends_with('/')) s.remove_suffix(1);
    return std::string(s);
}

// Turns a slash path into a dotted name without a leading "apps": "apps/notes/main" becomes
// "notes.main". A lone "apps" is kept, since removing it would leave no name.
std::string server_dataset(std::string_view ds) {
    std::vector<std::string_view> segs;
    size_t start = 0;
    for (;;) {
        size_t slash = ds.find('/', start);
        segs.push_back(ds.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    if (segs.size() > 1 && segs.front() == "apps") segs.erase(segs.begin());
    std::string out;
    for (size_t i = 0; i < segs.size(); ++i) {
        if (i) out += '.';
        out += segs[i];
    }
    return out;
}

std::string state_file_name(std::string_view base, std::string_view ds) {
    std::string key(base);
    // The line break separates the two parts, so that "ab" with "c" and "a" with "bc" do not give
    // the same key.
    key += '\n';
    key += ds;
    return "relay-" + to_hex(sha256(key)).substr(0, 12) + ".json";
}

// Leaves the token empty; relay_setup adds it with a separate keychain read, so code that needs
// just paths and names does not touch the keychain.
Result<RelayConfig> relay_config(std::string_view root, std::string_view ds, std::string_view url) {
    // Nothing here reads the sync folder: the live stream's start runs on the window's thread,
    // and that folder may be a network share that stalls.
    QLR_TRY(sync::SyncContext ctx, sync::open_sync_context(root));
    QLR_TRY(cindral::Dataset dataset, sync::lift(cindral::resolve_dataset(ctx.root, ds)));
    RelayConfig cfg;
    cfg.base = base_address(url);
    if (!cfg.base.starts_with("http://") && !cfg.base.starts_with("https://")) return fail(kAddressText);
    cfg.state_file = ctx.data / state_file_name(cfg.base, ds);
    QLR_TRY(cfg.device, sync::lift(cindral::device_id(ctx.data)));
    cfg.server_dataset = server_dataset(ds);
    cfg.root = dataset.root;
    cfg.make_root = sync::is_default_root(root);
    cfg.log_dir = cindral::log_dir_of(dataset);
    return cfg;
}

std::string relay_token() { return keychain_get("relay").value_or(""); }

Result<RelayConfig> relay_setup(std::string_view root, std::string_view ds, std::string_view url) {
    QLR_TRY(RelayConfig cfg, relay_config(root, ds, url));
    cfg.token = relay_token();
    return cfg;
}

// Takes JSON integers that fit 64 signed bits. The unsigned test must come first, because
// is_number_integer is also true for unsigned values and 9223372036854775808 would otherwise wrap
// to a negative number. A float such as 1.0 gives nothing.
std::optional<std::int64_t> as_i64(const json& v) {
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return std::nullopt;
}

State read_relay_state(const fs::path& path) {
    auto text = cindral::read_opt(path, cindral::Links::follow);
    if (!text || !*text) return {};
    // With exceptions off, broken JSON yields a discarded value, which fails the object test
    // below.
    json j = json::parse(**text, nullptr, false);
    if (!j.is_object()) return {};
    auto e = j.find("epoch"), a = j.find("acked"), c = j.find("cursor");
    // These three fields stand or fall together: if one is missing or has the wrong type, the
    // whole state is dropped rather than half used.
    if (e == j.end() || a == j.end() || c == j.end() || !e->is_string() || !a->is_string()) return {};
    auto cursor = as_i64(*c);
    if (!cursor) return {};
    State state{e->get<std::string>(), a->get<std::string>(), *cursor, std::nullopt};
    // Older versions write no `pushed`; a damaged one is only not known.
    if (auto p = j.find("pushed"); p != j.end() && p->is_object()) {
        auto b = p->find("bytes"), h = p->find("sha256");
        if (b != p->end() && h != p->end() && h->is_string()) {
            // A negative byte count leaves `pushed` unset but keeps the rest of the state.
            if (auto bytes = as_i64(*b); bytes && *bytes >= 0) state.pushed = PushMark{*bytes, h->get<std::string>()};
        }
    }
    if (auto f = j.find("folder"); f != j.end() && f->is_string()) state.folder = f->get<std::string>();
    return state;
}

std::string folder_tag(const fs::path& log_dir) { return to_hex(sha256(log_dir.string())).substr(0, 16); }

// Ties the saved cursor to the log folder it was counted for. If the file names another folder and
// holds cursor 42, `elsewhere` gets 42 and the returned cursor is 0, while epoch, acked and pushed
// stay as read. The returned state carries the current folder's tag, so writing it back binds it
// to this folder.
State read_relay_state(const RelayConfig& cfg, std::optional<std::int64_t>* elsewhere) {
    State state = read_relay_state(cfg.state_file);
    const std::string own = folder_tag(cfg.log_dir);
    // A file without a folder was written by an older version, for the folder then in use.
    const bool other = !state.folder.empty() && state.folder != own;
    if (elsewhere) *elsewhere = other ? std::optional(state.cursor) : std::nullopt;
    if (other) state.cursor = 0;
    state.folder = own;
    return state;
}

Result<void> write_relay_state(const fs::path& path, const State& state) {
    ordered_json j;
    j["epoch"] = state.epoch;
    j["acked"] = state.acked;
    j["cursor"] = state.cursor;
    if (state.pushed) j["pushed"] = ordered_json{{"bytes", state.pushed->bytes}, {"sha256", state.pushed->sha256}};
    if (!state.folder.empty()) j["folder"] = state.folder;
    fs::path tmp = path;
    // Sits beside the target with another extension: "relay-x.json" is written by way of
    // "relay-x.tmp".
    tmp.replace_extension("tmp");
    // The round and the live stream share the temporary name: one replacement at a time, or
    // one could rename the other's half-written file into place.
    static std::mutex writing;
    std::lock_guard<std::mutex> held(writing);
    // The replace handler puts a substitute character in place of invalid UTF-8, on which dump
    // would otherwise throw.
    return sync::lift(cindral::replace_file(path, tmp, j.dump(-1, ' ', false, ordered_json::error_handler_t::replace)));
}

// Returns the stamp of a line that parses as exactly one good entry. A header, a damaged line, or
// one the parser flags as newer gives nothing, so such a line does not reach a log.
std::optional<std::string> record_stamp(std::string_view line) {
    // A relay may only ever add whole record lines: no line breaks, no byte-order mark.
    if (line.find_first_of("\r\n") != std::string_view::npos || line.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    cindral::ParsedLog parsed = cindral::parse_log(line);
    if (parsed.entries.size() != 1 || parsed.header || parsed.bad != 0 || parsed.newer) return std::nullopt;
    return std::move(parsed.entries.front().t);
}

// Only `seq` is required. A missing text field stays empty, but one present with the wrong type
// rejects the operation.
std::optional<WireOp> read_wire_op(const json& v) {
    if (!v.is_object()) return std::nullopt;
    WireOp op;
    auto seq = v.find("seq");
    if (seq == v.end()) return std::nullopt;
    auto n = as_i64(*seq);
    if (!n) return std::nullopt;
    op.seq = *n;
    for (auto [key, slot] : {std::pair<const char*, std::string*>{"kind", &op.kind}, {"line", &op.line}, {"dev", &op.dev}}) {
        auto it = v.find(key);
        if (it == v.end()) continue;
        if (!it->is_string()) return std::nullopt;
        *slot = it->get<std::string>();
    }
    return op;
}

// One unreadable element rejects the whole list, so a caller does not move on past an operation it
// could not read.
std::optional<std::vector<WireOp>> read_wire_ops(const json& v) {
    if (!v.is_array()) return std::nullopt;
    std::vector<WireOp> out;
    out.reserve(v.size());
    for (const auto& item : v) {
        auto op = read_wire_op(item);
        if (!op) return std::nullopt;
        out.push_back(std::move(*op));
    }
    return out;
}

// Groups acceptable lines by device, then appends to each device's log the ones whose stamps it
// lacks, and answers how many were added. Repeating a call with the same pairs adds nothing once
// they are stored.
Result<std::size_t> append_foreign_lines(const RelayConfig& cfg, const std::vector<std::pair<std::string, std::string>>& pairs) {
    // The line pointers refer into `pairs`, which the caller keeps alive for the whole call; only
    // the stamps are moved in.
    std::map<std::string, std::vector<std::pair<std::string, const std::string*>>> groups;  // dev -> (stamp, line)
    for (const auto& [dev, line] : pairs) {
        // This device's own lines are skipped, as its log is not written from the relay. The id
        // check also matters because the id becomes a file name below.
        if (dev == cfg.device || !cindral::is_valid_device_id(dev)) continue;
        auto stamp = record_stamp(line);
        // A device's log holds only the lines that device stamped.
        if (!stamp || std::string_view(*stamp).substr(30) != dev) continue;
        groups[dev].emplace_back(std::move(*stamp), &line);
    }
    if (groups.empty()) return std::size_t{0};
    // Other devices' lines alone in a chosen root made again would be read as the library.
    QLR_CHECK(sync::root_for_writing(cfg.root, cfg.make_root));
    // Held until return, so reading the known stamps and appending happen as one step for everyone
    // who takes this lock.
    auto held = sync::lock_log_folder(cfg.log_dir);
    std::size_t total = 0;
    for (const auto& [dev, lines] : groups) {
        const fs::path path = cfg.log_dir / fmt::format("{}.jsonl", dev);
        // Unreadable counts as empty; a link or a special file there, or a link in place of
        // a folder on the way, then fails the append.
        auto read = cindral::read_opt(cfg.root, path);
        const std::string text = read && *read ? std::move(**read) : std::string();
        std::set<std::string, std::less<>> known;
        for (auto& e : cindral::parse_log(text).entries) known.insert(std::move(e.t));
        std::string out;
        // A new or empty log starts with a header line. One whose last line lacks its line break
        // gets that first, or the next record would be glued onto it.
        if (text.empty()) {
            out = cindral::header_line(cfg.server_dataset, dev);
            out += '\n';
        } else if (!text.ends_with('\n')) {
            out = "\n";
        }
        std::size_t count = 0;
        for (const auto& [stamp, line] : lines) {
            // The insert both tests and records the stamp, so repeats within the batch drop out
            // too: with A and B stored, a batch of B, C, C adds one line.
            if (!known.insert(stamp).second) continue;
            out += *line;
            out += '\n';
            ++count;
        }
        // Skips the write when nothing is new, so a header or a lone line break is not written by
        // itself.
        if (count == 0) continue;
        // A failure returns at once, with earlier devices' lines already stored; a retry finds
        // their stamps and skips them.
        QLR_CHECK(sync::lift(cindral::append_file(cfg.root, path, out)));
        total += count;
    }
    return total;
}

std::string gzip_member(std::string_view data) {
    z_stream zs{};
    // Window bits of 15 plus 16 ask zlib for a gzip wrapper around the largest window, instead of
    // its own format.
    deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    gz_header head{};
    head.os = 255;  // no file name, no time: equal bodies compress to equal bytes
    deflateSetHeader(&zs, &head);
    std::string out;
    // Sized from zlib's upper bound plus a margin, so a single deflate call with Z_FINISH can take
    // the whole input; the string is then cut to the bytes written.
    out.resize(deflateBound(&zs, data.size()) + 32);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// Lists the lines in the given order, each with the server's dotted dataset name, under this
// device's id. The same lines give the same compressed bytes.
std::string push_body(const RelayConfig& cfg, const std::vector<std::string>& lines) {
    ordered_json body;
    body["dev"] = cfg.device;
    ordered_json ops = ordered_json::array();
    for (const auto& line : lines) {
        ordered_json op;
        op["ds"] = cfg.server_dataset;
        op["line"] = line;
        ops.push_back(std::move(op));
    }
    body["ops"] = std::move(ops);
    return gzip_member(body.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

AppError unreachable(std::string_view why) { return AppError::message(fmt::format("중계에 닿지 못함: {}", why)); }

namespace {
// Steps by code point, so the cut cannot split a multi-byte character.
std::string first_chars(std::string_view s, size_t n) {
    size_t i = 0;
    for (size_t k = 0; k < n && i < s.size(); ++k) next_code_point(s, i);
    return std::string(s.substr(0, i));
}
}  // namespace

// Prefers the text of a JSON "error" field and otherwise shows the body itself, either cut to 200
// code points. A 401 with {"error":"bad token"} ends in "401: bad token".
AppError status_error(long status, std::string_view body) {
    // Invalid bytes are replaced first, so that both the parser and the message get valid UTF-8.
    std::string text = cindral::utf8_lossy(std::string(body));
    json j = json::parse(text, nullptr, false);
    std::string message = text;
    if (j.is_object()) {
        if (auto it = j.find("error"); it != j.end() && it->is_string()) message = it->get<std::string>();
    }
    return AppError::message(fmt::format("중계 {}: {}", status, first_chars(message, 200)));
}

Result<Client> relay_http_client() {
    if (auto ready = client_library_ready(); !ready) return fail(ready.error());
    // The time-outs are copied into the client here, so a later set_tuning affects clients made
    // afterwards, not this one.
    Tuning t = tuning();
    return Client(ClientOptions{kUserAgent, t.connect_timeout, t.read_timeout, t.round_timeout});
}

// Joins base and path as they are; the base has no trailing slash, so the path must bring its
// leading one.
Request relay_request(const RelayConfig& cfg, std::string method, std::string_view path) {
    Request req;
    req.method = std::move(method);
    req.url = cfg.base + std::string(path);
    req.headers.emplace_back(kDeviceHeader, cfg.device);
    // The token goes out only to an address may_send_token accepts; otherwise the request is still
    // built, without credentials.
    if (!cfg.token.empty() && may_send_token(cfg.base)) req.bearer = cfg.token;
    return req;
}

}  // namespace qlr::relay
