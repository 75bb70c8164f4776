#include "relay/round.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "cindral/hlc.hpp"
#include "cindral/store.hpp"
#include "core/digest.hpp"

namespace qlr::relay {

namespace fs = std::filesystem;
using nlohmann::json;

std::vector<std::string> own_pending_lines(std::string_view text, std::string_view acked, std::string_view device,
                                           std::size_t fresh) {
    std::vector<std::pair<std::string, std::string>> picked;  // (stamp, line)
    size_t start = 0;
    while (start < text.size()) {
        const bool written_since = start >= fresh;
        size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        start = nl == std::string_view::npos ? text.size() : nl + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        // A header is a line that reads as one; a record whose id happens to be "cindral"
        // is still a record.
        auto stamp = record_stamp(line);
        if (!stamp || (!written_since && *stamp <= acked) || std::string_view(*stamp).substr(30) != device) continue;
        picked.emplace_back(std::move(*stamp), std::string(line));
    }
    std::stable_sort(picked.begin(), picked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    out.reserve(picked.size());
    for (auto& p : picked) out.push_back(std::move(p.second));
    return out;
}

namespace {

std::size_t whole_lines(std::string_view text) {
    const size_t nl = text.rfind('\n');
    return nl == std::string_view::npos ? 0 : nl + 1;
}

}  // namespace

std::string LogPrefixes::digest(std::size_t bytes) {
    if (bytes < fed_) {
        // Behind what was fed (a mark past the last line feed of a rewritten log): hash anew.
        hashed_ += bytes;
        return to_hex(sha256(text_.substr(0, bytes)));
    }
    stream_.update(text_.substr(fed_, bytes - fed_));
    hashed_ += bytes - fed_;
    fed_ = bytes;
    return to_hex(stream_.so_far());
}

Pushed pushed_part(const State& state, LogPrefixes& log, std::int64_t now_ms) {
    if (const auto& m = state.pushed; m && static_cast<std::uint64_t>(m->bytes) <= log.text().size()) {
        const auto bytes = static_cast<std::size_t>(m->bytes);
        if (log.digest(bytes) == m->sha256) return {state.acked, bytes};
    }
    if (state.acked.empty() || (cindral::stamp_in_range(state.acked) && cindral::stamp_ms(state.acked) <= now_ms))
        return {state.acked};
    return {};
}

PushMark push_mark(LogPrefixes& log) {
    const size_t bytes = whole_lines(log.text());
    return {static_cast<std::int64_t>(bytes), log.digest(bytes)};
}

PushMark push_mark(std::string_view text) {
    LogPrefixes log(text);
    return push_mark(log);
}

namespace {

Result<json> json_body(const HttpResponse& r) {
    try {
        return json::parse(r.body);
    } catch (const json::exception& e) {
        return std::unexpected(unreachable(fmt::format("error decoding response body: {}", e.what())));
    }
}

std::string reply_epoch(const json& reply) {
    auto it = reply.find("epoch");
    return it != reply.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Result<HttpResponse> send(const Client& client, const Request& req) {
    auto r = client.send(req);
    if (!r) return std::unexpected(unreachable(r.error().text));
    return std::move(*r);
}

bool success(long status) { return status >= 200 && status <= 299; }

// A relay in a new epoch started afresh: nothing this device sent or read there counts.
void start_epoch(State& state, const std::string& epoch) {
    state.epoch = epoch;
    state.acked.clear();
    state.pushed.reset();
    state.cursor = 0;
}

}  // namespace

Result<RoundResult> relay_round(const RelayConfig& cfg) {
    QLR_TRY(Client client, relay_http_client());
    std::optional<std::int64_t> other_cursor;  // set when the cursor was another folder's
    State state = read_relay_state(cfg, &other_cursor);
    RoundResult out;

    // Push.
    const fs::path own = cfg.log_dir / fmt::format("{}.jsonl", cfg.device);
    if (auto text = cindral::read_opt(cfg.root, own); text && *text) {
        bool restarted = false;
        // Whether the relay, in its current epoch, got every line the log held.
        bool whole = true;
        Pushed known;
        LogPrefixes log(**text);
        for (;;) {
            known = pushed_part(state, log, cindral::wall_clock_ms());
            const bool from_nothing = known.acked.empty();
            const std::vector<std::string> pending = own_pending_lines(**text, known.acked, cfg.device, known.fresh);
            bool restart = false;
            for (size_t at = 0; at < pending.size(); at += kPushBatch) {
                std::vector<std::string> batch(pending.begin() + static_cast<std::ptrdiff_t>(at),
                                               pending.begin() + static_cast<std::ptrdiff_t>(std::min(pending.size(), at + kPushBatch)));
                Request req = relay_request(cfg, "POST", "/v1/push");
                req.headers.emplace_back("Content-Type", "application/json");
                req.headers.emplace_back("Content-Encoding", "gzip");
                req.body = push_body(cfg, batch);
                QLR_TRY(HttpResponse r, send(client, req));
                if (!success(r.status)) return std::unexpected(status_error(r.status, r.body));
                QLR_TRY(json reply, json_body(r));
                out.up += batch.size();
                const std::string epoch = reply_epoch(reply);
                if (!state.epoch.empty() && state.epoch != epoch) {
                    start_epoch(state, epoch);
                    // A relay that started afresh lacks every line sent before this one:
                    // push again from nothing acknowledged (once per round).
                    if (!(at == 0 && from_nothing)) {
                        if (!restarted) {
                            restarted = restart = true;
                            break;
                        }
                        whole = false;
                    }
                }
                state.epoch = epoch;
                const json::json_pointer ptr("/acked_t/" + cfg.device);
                if (reply.is_object() && reply.contains(ptr)) {
                    const json& acked = reply.at(ptr);
                    if (acked.is_string() && acked.get_ref<const std::string&>() > state.acked) state.acked = acked.get<std::string>();
                }
            }
            if (!restart) break;
        }
        if (whole) {
            // A mark that fitted and reaches the end already covers it (nothing was written since).
            const bool same = state.pushed && known.fresh == whole_lines(**text);
            if (!same) state.pushed = push_mark(log);
        } else {
            // The relay changed epochs again after the one new start: it may lack the lines
            // sent before, and stamps it acknowledged since say nothing of those.
            state.acked.clear();
        }
    }

    // Pull.
    for (int requests = 0; requests < kMaxPulls; ++requests) {
        Request req = relay_request(cfg, "GET", fmt::format("/v1/pull?since={}&ds={}&limit=1000", state.cursor, cfg.server_dataset));
        req.max_body = body_limit::kRelayPull;
        QLR_TRY(HttpResponse r, send(client, req));
        if (r.status == 410) {
            json body = json::parse(r.body, nullptr, false);
            std::int64_t oldest = 1;
            if (body.is_object()) {
                if (auto it = body.find("oldest"); it != body.end())
                    if (auto n = as_i64(*it)) oldest = *n;
            }
            state.cursor = oldest == std::numeric_limits<std::int64_t>::min() ? oldest : oldest - 1;
            // A cursor of another folder starts over here, and the lines the relay no longer
            // holds that the other folder took came with the logs this folder was given; those
            // it never took (the device was away that long) are missing all the same.
            out.gap = !other_cursor || *other_cursor < state.cursor;
            continue;
        }
        if (!success(r.status)) return std::unexpected(status_error(r.status, r.body));
        QLR_TRY(json reply, json_body(r));
        const std::string epoch = reply_epoch(reply);
        if (!state.epoch.empty() && state.epoch != epoch) {
            start_epoch(state, epoch);
            continue;
        }
        state.epoch = epoch;
        std::vector<std::pair<std::string, std::string>> pairs;
        if (reply.is_object()) {
            if (auto it = reply.find("ops"); it != reply.end()) {
                if (auto ops = read_wire_ops(*it)) {
                    for (auto& op : *ops)
                        if (op.kind == "op" || op.kind.empty()) pairs.emplace_back(std::move(op.dev), std::move(op.line));
                }
            }
        }
        QLR_TRY(std::size_t added, append_foreign_lines(cfg, pairs));
        out.down += added;
        bool more = false;
        if (reply.is_object()) {
            if (auto it = reply.find("next"); it != reply.end())
                if (auto n = as_i64(*it)) state.cursor = *n;
            if (auto it = reply.find("more"); it != reply.end()) more = it->is_boolean() && it->get<bool>();
        }
        if (!more) break;
    }

    // A cursor that did not stick would fetch the same records again, forever.
    QLR_CHECK(write_relay_state(cfg.state_file, state));
    return out;
}

Result<RoundResult> relay_round(std::string_view root, std::string_view ds, std::string_view url) {
    QLR_TRY(RelayConfig cfg, relay_setup(root, ds, url));
    return relay_round(cfg);
}

Result<std::string> relay_check(std::string_view root, std::string_view ds, std::string_view url) {
    QLR_TRY(RelayConfig cfg, relay_setup(root, ds, url));
    QLR_TRY(Client client, relay_http_client());
    QLR_TRY(HttpResponse health, send(client, relay_request(cfg, "GET", "/v1/health")));
    QLR_TRY(json body, json_body(health));
    std::string version = "?";
    if (body.is_object())
        if (auto it = body.find("ver"); it != body.end() && it->is_string()) version = it->get<std::string>();
    QLR_TRY(HttpResponse access,
            send(client, relay_request(cfg, "GET", fmt::format("/v1/pull?since=0&limit=1&ds={}", cfg.server_dataset))));
    // A relay that has trimmed its oldest lines answers 410 to since=0: it still took the token.
    if (!success(access.status) && access.status != 410) return std::unexpected(status_error(access.status, access.body));
    return version;
}

}  // namespace qlr::relay
