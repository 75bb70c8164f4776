/*
 * Runs a chat request whose answer is passed on while it arrives, and lets it be cancelled by id.
 * chat_stream tries the candidate addresses, run_attempt drives one transfer, and SseReader cuts
 * the arriving pieces into lines and emits their reasoning and answer text. A service that answers
 * without an event stream is collected and read in one go by whole_answer. Cancel marks live in
 * one set under a mutex: cancel_request adds an id, and the running stream takes it out when a
 * piece arrives or between polls.
 */
#include "ai/stream.hpp"

#include <fmt/format.h>

#include <mutex>
#include <unordered_set>

#include "ai/transfers.hpp"
#include "ai/utf8.hpp"
#include "core/text.hpp"

namespace qlr::ai {

namespace {
std::mutex g_cancel_mutex;
// Call only with g_cancel_mutex held; the reference gives direct access to the shared set.
std::unordered_set<std::uint64_t>& cancelled() {
    static std::unordered_set<std::uint64_t> ids;
    return ids;
}

// How often a running stream looks at its cancel mark while nothing arrives.
constexpr std::chrono::milliseconds kCancelTick{50};

bool visible_ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c != '\t' && (c < 32 || c > 126)) return false;
    return true;
}

bool is_event_stream(const Headers& headers) {
    // The first content-type header decides. The value is searched, not compared, so
    // "text/event-stream; charset=utf-8" counts as a stream too.
    for (const auto& [name, value] : headers)
        if (name == "content-type") return visible_ascii(value) && value.find("event-stream") != std::string::npos;
    return false;
}

// Clears the id on every way out, so no mark outlives its stream.
struct ForgetOnExit {
    std::uint64_t id;
    ~ForgetOnExit() { forget_request(id); }
};
}  // namespace

void cancel_request(std::uint64_t id) {
    std::lock_guard lock(g_cancel_mutex);
    cancelled().insert(id);
}

void forget_request(std::uint64_t id) {
    std::lock_guard lock(g_cancel_mutex);
    cancelled().erase(id);
}

// Tests and clears the mark under one lock, so a single cancel is acted on once. is_cancel_marked
// looks without clearing.
bool take_cancelled(std::uint64_t id) {
    std::lock_guard lock(g_cancel_mutex);
    return cancelled().erase(id) > 0;
}

bool is_cancel_marked(std::uint64_t id) {
    std::lock_guard lock(g_cancel_mutex);
    return cancelled().contains(id);
}

// Pieces may end anywhere, so an unfinished line waits in pending_ for the next call: "data: {"
// followed by "}\n" is handled as one line. Once the state is Done or Failed, later pieces are
// ignored.
SseReader::State SseReader::feed(std::string_view piece, const EventSink& emit) {
    if (state_ != State::Reading) return state_;
    pending_.append(piece);
    size_t start = 0;
    for (size_t nl = pending_.find('\n'); nl != std::string::npos; nl = pending_.find('\n', start)) {
        std::string_view line(pending_.data() + start, nl - start);
        start = nl + 1;
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        handle_line(line, emit);
        if (state_ != State::Reading) break;
    }
    // Erased only after the loop, because each `line` is a view into pending_.
    pending_.erase(0, start);
    return state_;
}

void SseReader::handle_line(std::string_view raw, const EventSink& emit) {
    if (!raw.starts_with("data:")) return;  // also empty lines, comments and "event:" lines
    // UTF-8 is handled on whole lines, not on pieces, so a character split between two pieces has
    // been joined again by now.
    std::string line = valid_utf8(raw);
    std::string_view payload = trim_unicode(std::string_view(line).substr(5));
    if (payload == "[DONE]") {
        state_ = State::Done;
        return;
    }
    auto j = nlohmann::json::parse(payload, nullptr, false);
    // A data line that is not JSON is skipped and the stream goes on.
    if (j.is_discarded()) return;
    if (j.is_object()) {
        if (auto err = j.find("error"); err != j.end()) {
            // Stays the text when the error has no string `message`; the stream fails all the
            // same, as "LLM: stream error".
            std::string message = "stream error";
            if (err->is_object())
                if (auto m = err->find("message"); m != err->end() && m->is_string()) message = m->get<std::string>();
            error_ = AppError::message(fmt::format("LLM: {}", message));
            state_ = State::Failed;
            return;
        }
    }
    nlohmann::json choice;
    if (j.is_object())
        if (auto c = j.find("choices"); c != j.end() && c->is_array() && !c->empty()) choice = c->front();
    // A chunk without a usable `choices` leaves `choice` null, which gives an empty Delta, so
    // nothing is added or emitted.
    Delta d = parse_stream_delta(choice);
    if (!d.reasoning.empty()) {
        reasoning_ += d.reasoning;
        if (emit) emit({"reasoning", d.reasoning});
    }
    if (!d.content.empty()) {
        answer_ += d.content;
        if (emit) emit({"delta", d.content});
    }
}

// An error outranks any text already received. Trimming only serves the test for blank text; the
// text itself is returned with its outer blanks. Reasoning stands in when the answer is blank.
Result<std::string> SseReader::finish() const {
    if (error_) return std::unexpected(*error_);
    if (!trim_unicode(answer_).empty()) return answer_;
    if (!trim_unicode(reasoning_).empty()) return reasoning_;
    return std::unexpected(AppError::not_found("LLM returned an empty response"));
}

nlohmann::json stream_messages(const nlohmann::json& history, std::string_view prompt) {
    nlohmann::json messages = nlohmann::json::array();
    if (history.is_array()) {
        for (const auto& entry : history) {
            if (!entry.is_object()) continue;
            auto role = entry.find("role");
            auto content = entry.find("content");
            if (role == entry.end() || !role->is_string() || content == entry.end() || !content->is_string()) continue;
            const auto& r = role->get_ref<const std::string&>();
            const auto& c = content->get_ref<const std::string&>();
            // Only non-empty user and assistant turns are kept, so a history entry with the role
            // "system" never reaches the service. The new prompt always comes last.
            if ((r != "user" && r != "assistant") || c.empty()) continue;
            messages.push_back({{"role", r}, {"content", c}});
        }
    }
    messages.push_back({{"role", "user"}, {"content", std::string(prompt)}});
    return messages;
}

namespace {

// One request to one candidate address, read as it arrives.
struct Attempt {
    SseReader reader;
    bool head_seen = false;
    bool streaming = false;
    long status = 0;
    std::string body;                // error bodies and whole (non-stream) answers
    std::optional<AppError> stop;    // cancellation or the stream's own error

    // Runs once per attempt: at the first body piece, or after the transfer when no piece came.
    // `streaming` can become true only for a 2xx status, so error bodies are collected as text.
    void take_head(const HttpResponse& head) {
        head_seen = true;
        status = head.status;
        if (status >= 200 && status <= 299) {
            remember_routed_via(head.headers);
            streaming = is_event_stream(head.headers);
        }
    }
};

AppError cancelled_error() { return AppError::message("취소됨"); }

enum class Outcome { Next, Answer };

// Drives one request to its end. Next means a 404 with another candidate left; Answer means a 2xx
// whose text is in a.reader or a.body, depending on a.streaming. `more` tells whether a candidate
// follows.
Result<Outcome> run_attempt(const HttpClientOptions& opts, const HttpRequest& req, std::uint64_t id, bool more,
                            const EventSink& emit, Attempt& a) {
    TransferSet set(opts);
    auto on_body = [&](const HttpResponse& head, std::string_view piece) {
        if (!a.head_seen) a.take_head(head);
        if (a.status < 200 || a.status > 299 || !a.streaming) {
            a.body.append(piece);
            return true;
        }
        // Checked before the piece is fed, so a cancelled stream emits nothing further from it.
        if (take_cancelled(id)) {
            a.stop = cancelled_error();
            return false;
        }
        switch (a.reader.feed(piece, emit)) {
            case SseReader::State::Reading: return true;
            // Stops the transfer without setting a.stop, so the loop below still waits for the
            // result and the finished text is kept.
            case SseReader::State::Done: return false;
            case SseReader::State::Failed:
                a.stop = *a.reader.error();
                return false;
        }
        return false;
    };
    set.add(req, on_body);
    std::optional<Transfer<HttpResponse>> result;
    while (!result) {
        for (auto& f : set.poll(kCancelTick)) result = std::move(f.result);
        // Comes before any look at the result, so a cancel or an error sent by the service is
        // reported as itself and not as a broken transfer.
        if (a.stop) return std::unexpected(*a.stop);
        // A silent service must not hold a cancelled stream until its time-out.
        if (!result && take_cancelled(id)) return std::unexpected(cancelled_error());
    }
    if (!*result) {
        // A failure stands in for a piece: a stream cancelled meanwhile still ends as cancelled.
        if (take_cancelled(id)) return std::unexpected(cancelled_error());
        return std::unexpected(network_error(result->error()));
    }
    // An answer without a body never calls on_body, so its status is taken from the result here.
    if (!a.head_seen) a.take_head(**result);
    if ((*result)->body_cut) a.body.clear();  // an unreadable error body counts as empty
    if (a.status == 404 && more) return Outcome::Next;
    if (a.status < 200 || a.status > 299) return fail(llm_http_error(a.status, a.body));
    return Outcome::Answer;
}

// Emits the whole text as a single "delta", even when it comes from the reasoning, so a listener
// sees the same text that is returned.
Result<std::string> whole_answer(const Attempt& a, const EventSink& emit) {
    QLR_TRY(nlohmann::json answer, decode_json_body(a.body));
    nlohmann::json choice;
    if (answer.is_object())
        if (auto c = answer.find("choices"); c != answer.end() && c->is_array() && !c->empty()) choice = c->front();
    Delta d = parse_stream_delta(choice);
    std::string text;
    if (!trim_unicode(d.content).empty())
        text = d.content;
    else if (!trim_unicode(d.reasoning).empty())
        text = d.reasoning;
    else
        return std::unexpected(AppError::not_found("LLM returned an empty response"));
    if (emit) emit({"delta", text});
    return text;
}

}  // namespace

Result<std::string> chat_stream(const StreamRequest& r, const KeyReader& keys, const EventSink& emit) {
    // Stands first so that a missing key or a refused address clears the cancel mark as well.
    ForgetOnExit forget{r.id};
    QLR_TRY(std::optional<std::string> key, read_key(r.account, keys));
    // Decides only whether a missing key is an error, since a local service may need none. Whether
    // a key may be sent is judged separately by check_key_address.
    const bool local = r.base.find("localhost") != std::string::npos ||
                       r.base.find("127.0.0.1") != std::string::npos || r.base.find("192.168.") != std::string::npos;
    if (!local && !r.account.empty() && !key)
        return fail(fmt::format(
            "API 키가 저장되어 있지 않습니다 — 설정 ▸ AI 프로바이더에서 키를 넣어 주세요 [{}]", r.account));
    const std::string k = key.value_or("");
    QLR_CHECK(check_key_address(r.base, k));

    auto run = [&]() -> Result<std::string> {
        QLR_TRY(HttpClient client, ai_http_client());
        const std::string body = chat_body(stream_messages(r.history, r.prompt), 0.4, r.model, true).dump();
        if (strip_trailing_slashes(r.base).empty()) return fail("LLM: no endpoint answered");
        auto candidates = endpoint_candidates(r.base);
        // walk_candidates returns whole responses, so the streaming path walks the addresses
        // itself by the same 404 rule.
        for (size_t i = 0; i < candidates.size(); ++i) {
            HttpRequest req = ai_request("POST", strip_trailing_slashes(candidates[i]) + "/chat/completions",
                                         chat_headers(true, k), body);
            // New for each candidate, so the body and status of a 404 cannot leak into the next
            // try.
            Attempt a;
            QLR_TRY(Outcome o, run_attempt(client.options(), req, r.id, i + 1 < candidates.size(), emit, a));
            if (o == Outcome::Next) continue;
            if (!a.streaming) return whole_answer(a, emit);
            // Also reached when the service closes the stream without "[DONE]"; the text received
            // so far then counts as the answer.
            return a.reader.finish();
        }
        return fail("LLM: no endpoint answered");
    };
    auto out = run();
    if (!out) return std::unexpected(redact(std::move(out).error(), k));
    return out;
}

}  // namespace qlr::ai
