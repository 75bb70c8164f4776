#include "relay/stream.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <thread>
#include <utility>

#include "cindral/store.hpp"

namespace qlr::relay {

using nlohmann::json;

namespace {
// Length of the incomplete character at the end of `s` (0 when it ends whole).
std::size_t incomplete_tail(std::string_view s) {
    const std::size_t n = s.size();
    for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
        const auto c = static_cast<unsigned char>(s[n - back]);
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        std::size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 1;
        return len > back ? back : 0;
    }
    return 0;
}
// Where the first event of `text` ends: its blank line (a line feed, or a carriage return
// and a line feed, right after a line feed) and the separator's length. A relay behind a
// proxy that rewrites line ends to CRLF still has its events read.
std::pair<std::size_t, std::size_t> event_end(std::string_view text) {
    for (std::size_t nl = text.find('\n'); nl != std::string_view::npos; nl = text.find('\n', nl + 1)) {
        if (nl + 1 < text.size() && text[nl + 1] == '\n') return {nl, 2};
        if (nl + 2 < text.size() && text[nl + 1] == '\r' && text[nl + 2] == '\n') return {nl, 3};
    }
    return {std::string_view::npos, 0};
}
}  // namespace

bool EventBuffer::feed(std::string_view bytes) {
    pending_.append(bytes);
    const std::size_t keep = incomplete_tail(pending_);
    std::string whole = pending_.substr(0, pending_.size() - keep);
    pending_.erase(0, pending_.size() - keep);
    text_ += cindral::utf8_lossy(std::move(whole));
    return text_.size() <= cap_ || event_end(text_).first != std::string_view::npos;
}

std::optional<Event> EventBuffer::next() {
    const auto [end, separator] = event_end(text_);
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view block(text_.data(), end);
    Event ev;
    size_t start = 0;
    while (start <= block.size()) {
        size_t nl = block.find('\n', start);
        std::string_view line = block.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        start = nl == std::string_view::npos ? block.size() + 1 : nl + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.starts_with("event: ")) {
            ev.name = std::string(line.substr(7));
        } else if (line.starts_with("data: ")) {
            ev.data += line.substr(6);
        }
    }
    text_.erase(0, end + separator);
    return ev;
}

namespace {

enum class Ended { Clean, Failed };

struct Attempt {
    Ended ended = Ended::Failed;
    std::string why;  // a failed attempt's reason, as the page shows it
};

bool current_gen(const std::atomic<std::uint64_t>& current, std::uint64_t generation) {
    return current.load(std::memory_order_acquire) == generation;
}

// What the page is told of the stream: up once a connection is answered, and each failed attempt
// with its reason, so that a stream that keeps reconnecting does not pass for a live one.
class Reporter {
public:
    Reporter(App& app, std::uint64_t generation, const std::atomic<std::uint64_t>& current)
        : app_(app), generation_(generation), current_(current) {}
    void up() { tell(json{{"live", true}}); }
    void failed(const std::string& why) { tell(json{{"live", false}, {"error", why}}); }

private:
    void tell(json state) {
        // A stream superseded by another must not speak for it.
        if (state == last_ || !current_gen(current_, generation_)) return;
        app_.emit("relay-stream", state.dump());
        last_ = std::move(state);
    }
    App& app_;
    std::uint64_t generation_;
    const std::atomic<std::uint64_t>& current_;
    json last_;
};

Attempt connect_once(App& app, Reporter& report, const RelayConfig& cfg, std::uint64_t generation,
                     const std::atomic<std::uint64_t>& current, const Tuning& t) {
    if (auto ready = client_library_ready(); !ready) return {Ended::Failed, ready.error()};
    Client client(ClientOptions{"", t.connect_timeout, t.stream_read_timeout});
    State copy = read_relay_state(cfg);
    Request req = relay_request(cfg, "GET", fmt::format("/v1/stream?since={}&ds={}", copy.cursor, cfg.server_dataset));
    req.max_body = body_limit::kUnbounded;  // hours of events; the buffer below bounds what is held

    EventBuffer buffer(t.stream_buffer_cap);
    bool failed = false;
    std::string why;
    std::string refusal;  // the body of a refused request, told once the attempt is over
    auto on_chunk = [&](long status, std::string_view chunk) {
        if (!current_gen(current, generation)) return false;
        if (status < 200 || status > 299) {
            refusal.append(chunk.substr(0, 4096 - refusal.size()));
            if (refusal.size() < 4096) return true;
            failed = true;  // a refusal that never ends must not hold the stream
            return false;
        }
        if (!buffer.feed(chunk)) {
            failed = true;  // a relay that never ends an event cannot fill memory
            why = unreachable("끝나지 않는 이벤트").text;
            return false;
        }
        std::int64_t max = copy.cursor;
        std::vector<std::pair<std::string, std::string>> lines;
        while (auto ev = buffer.next()) {
            if (ev->name != "op" && ev->name != "hint") continue;
            json data = json::parse(ev->data, nullptr, false);
            auto op = read_wire_op(data);
            if (!op) continue;
            max = std::max(max, op->seq);
            if (ev->name == "op") lines.emplace_back(std::move(op->dev), std::move(op->line));
        }
        if (max == copy.cursor) return true;
        auto added = append_foreign_lines(cfg, lines);
        if (!added) {
            failed = true;  // the cursor stays, so the lines come again
            why = added.error().text;
            return false;
        }
        copy = read_relay_state(cfg);  // the relay round may have moved it
        if (copy.cursor < max) {
            copy.cursor = max;
            // A cursor that did not stick ends the stream as failed: the lines are in the logs
            // (and told), and come again, known, from the cursor that is on disk.
            if (!write_relay_state(cfg.state_file, copy)) {
                failed = true;
                why = "중계 상태를 저장하지 못함";
            }
        }
        if (*added > 0) app.emit("relay-changed", std::to_string(*added));
        return !failed;
    };
    // Up once the answer's head says so: a relay may stay quiet for a long time after it,
    // and the stream is live meanwhile.
    auto on_head = [&](long status) {
        if (status >= 200 && status <= 299) report.up();
    };
    auto r = client.stream(req, on_chunk, [&] { return current_gen(current, generation); }, on_head);
    if (!r) return {Ended::Failed, unreachable(r.error().text).text};
    if (r->status < 200 || r->status > 299) return {Ended::Failed, status_error(r->status, refusal).text};
    if (failed) return {Ended::Failed, why};
    return {Ended::Clean, {}};  // superseded, or answered in full: the loop decides
}

void pause(const Tuning& t, std::chrono::milliseconds d, const std::atomic<std::uint64_t>& current, std::uint64_t generation) {
    if (t.sleep) {
        t.sleep(d);
        return;
    }
    // Slept in slices, so a stopped stream lets go of its worker soon.
    const auto end = std::chrono::steady_clock::now() + d;
    while (current_gen(current, generation)) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) return;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(200)));
    }
}

}  // namespace

void relay_stream_task(App& app, RelayConfig cfg, std::uint64_t generation, const std::atomic<std::uint64_t>& current) {
    const Tuning t = tuning();
    int backoff = 1;
    if (!current_gen(current, generation)) return;
    Reporter report(app, generation, current);
    for (;;) {
        const Attempt attempt = connect_once(app, report, cfg, generation, current, t);
        if (attempt.ended == Ended::Clean) backoff = 1;
        else report.failed(attempt.why);
        if (!current_gen(current, generation)) return;
        pause(t, t.backoff_unit * backoff, current, generation);
        backoff = next_backoff(backoff, t.backoff_max);
        if (!current_gen(current, generation)) return;
    }
}

}  // namespace qlr::relay
