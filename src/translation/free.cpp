/*
 * Translates text into Korean through one of three free web services, with many requests in flight
 * but all control in the calling task. translate_free_path builds a FreeRun, which cuts the text
 * into chunks, starts a few from the front, polls the TransferSet and hands each outcome to the
 * chunk or line that owns it. FreeCall does no network work itself: next() describes a request,
 * take() digests its outcome, and the two alternate until finished(). A chunk whose answer has a
 * different number of lines is sent again line by line. Chunks finish in any order, but results
 * and errors are taken strictly in input order.
 */
#include "translation/free.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <map>

#include "core/http_status.hpp"
#include "ai/transfers.hpp"
#include "core/endpoints.hpp"
#include "core/text.hpp"
#include "translation/chunks.hpp"

namespace qlr::translation {

namespace {

// Items are trimmed and empty ones dropped, so "a, ,b," gives "a" and "b". A trailing comma leaves
// start equal to the size, which substr still accepts; that last empty item then ends the loop.
std::vector<std::string> split_list(std::string_view s) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= s.size()) {
        auto comma = s.find(',', start);
        auto item = trim_unicode(s.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (!item.empty()) out.emplace_back(item);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return out;
}

// The host (and port) of a base address, as the error texts name an instance.
std::string host_of(std::string_view base) {
    if (auto scheme = base.find("://"); scheme != std::string_view::npos) base.remove_prefix(scheme + 3);
    if (auto slash = base.find('/'); slash != std::string_view::npos) base = base.substr(0, slash);
    return std::string(base);
}

std::string strip_slashes(std::string_view s) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return std::string(s);
}

bool success(long status) { return status >= 200 && status <= 299; }

// Joins the first string of each part in the first element: [[["A\n"],["B"]]] gives "A\nB". An
// answer of another shape gives an empty string, which the caller stores as a result and not as an
// error.
std::string google_text(const nlohmann::json& answer) {
    std::string out;
    if (!answer.is_array() || answer.empty() || !answer.front().is_array()) return out;
    for (const auto& part : answer.front())
        if (part.is_array() && !part.empty() && part.front().is_string()) out += part.front().get<std::string>();
    return out;
}

std::string mymemory_text(const nlohmann::json& answer) {
    if (!answer.is_object()) return {};
    auto data = answer.find("responseData");
    if (data == answer.end() || !data->is_object()) return {};
    auto text = data->find("translatedText");
    return text != data->end() && text->is_string() ? text->get<std::string>() : std::string();
}

}  // namespace

FreeHosts default_free_hosts() {
    // The values are matched to the fields of FreeHosts by position, so their order must follow
    // the struct.
    return {endpoint("google-web", "https://translate.googleapis.com"),
            endpoint("mymemory", "https://api.mymemory.translated.net"),
            split_list(endpoint("lingva", "https://lingva.ml,https://lingva.lunar.icu,"
                                          "https://translate.plausibility.cloud,https://lingva.garudalinux.org"))};
}

FreeService free_service_for(std::string_view provider) {
    if (provider == "mymemory") return FreeService::MyMemory;
    if (provider == "lingva") return FreeService::Lingva;
    return FreeService::Google;
}

// The limit applies to the text before percent-encoding, so the query in the address can be far
// longer: a Hangul syllable of three UTF-8 bytes becomes nine characters.
std::size_t free_chunk_limit(FreeService s) { return s == FreeService::MyMemory ? 450 : 1500; }

// Keeps a pointer to the hosts, which must outlive the call, but its own copy of the text. An
// empty Lingva list settles the result here, so next() never indexes an empty vector; callers
// therefore check finished() before they wait for an outcome.
FreeCall::FreeCall(FreeService service, const FreeHosts& hosts, std::string text)
    : service_(service), hosts_(&hosts), text_(std::move(text)) {
    if (service_ == FreeService::Lingva && hosts_->lingva.empty())
        result_ = fail(fmt::format("Lingva failed ({})", last_error_));
}

// Changes no state: asked twice without a take() between, it describes the same request again.
// Only take() moves on to another Lingva instance.
std::optional<HttpRequest> FreeCall::next() {
    if (result_) return std::nullopt;
    HttpRequest req;
    req.max_body = body_limit::kTranslation;
    // Encoding keeps line breaks, "&", "#" and "/" of the text inside the one query value or, for
    // Lingva, the one path segment.
    const std::string q = percent_encode_component(text_);
    switch (service_) {
        case FreeService::Google:
            req.url = fmt::format("{}/translate_a/single?client=gtx&sl=auto&tl=ko&dt=t&q={}",
                                  strip_slashes(hosts_->google), q);
            break;
        case FreeService::MyMemory:
            req.url = fmt::format("{}/get?q={}&langpair={}", strip_slashes(hosts_->mymemory), q,
                                  percent_encode_component("autodetect|ko"));
            break;
        case FreeService::Lingva:
            req.url = fmt::format("{}/api/v1/auto/ko/{}", strip_slashes(hosts_->lingva[instance_]), q);
            break;
    }
    return req;
}

// Google and MyMemory settle on their first outcome, good or bad. Lingva settles on a translation
// or on a success body that is not JSON; a failed transfer, an error status or a missing field
// only records last_error_ and moves to the next instance.
void FreeCall::take(const Transfer<HttpResponse>& outcome) {
    if (result_) return;
    if (service_ != FreeService::Lingva) {
        if (!outcome) {
            result_ = std::unexpected(network_error(outcome.error()));
            return;
        }
        if (!success(outcome->status)) {
            result_ = fail(fmt::format("translate HTTP {}", status_line(outcome->status)));
            return;
        }
        // The false argument makes the parser return a discarded value instead of throwing, so bad
        // JSON becomes an ordinary error.
        auto answer = nlohmann::json::parse(outcome->body, nullptr, false);
        if (answer.is_discarded()) {
            result_ = std::unexpected(network_error(TransferError{"error decoding response body: not valid JSON"}));
            return;
        }
        result_ = service_ == FreeService::Google ? google_text(answer) : mymemory_text(answer);
        return;
    }
    // Read before instance_ is advanced below, so the error names the instance that gave this
    // outcome.
    const std::string host = host_of(hosts_->lingva[instance_]);
    if (!outcome) {
        last_error_ = fmt::format("{}: {}", host, outcome.error().text);
    } else if (!success(outcome->status)) {
        last_error_ = fmt::format("{}: HTTP {}", host, status_line(outcome->status));
    } else {
        auto answer = nlohmann::json::parse(outcome->body, nullptr, false);
        if (answer.is_discarded()) {
            result_ = std::unexpected(network_error(TransferError{"error decoding response body: not valid JSON"}));
            return;
        }
        if (answer.is_object())
            if (auto t = answer.find("translation"); t != answer.end() && t->is_string()) {
                result_ = t->get<std::string>();
                return;
            }
        last_error_ = fmt::format("{}: no translation field", host);
    }
    // With two instances, a failure at index 0 leaves instance_ at 1 and the call unfinished, so
    // the owner sends next() again; a failure at index 1 makes it 2 and ends the call. The final
    // error carries the text of the last instance only.
    if (++instance_ >= hosts_->lingva.size()) result_ = fail(fmt::format("Lingva failed ({})", last_error_));
}

// Blank lines inside the text still count: "a\n\nb" is 3, while "a\n \n" is 1.
std::size_t counted_lines(std::string_view text) {
    auto lines = split_lines(text);
    while (lines.size() > 1 && trim_unicode(lines.back()).empty()) lines.pop_back();
    return lines.size();
}

namespace {

// Waiting means nothing has been sent, Whole that the text is out as one request, Lines that a
// chunk has fallen back to its lines. A Line never enters Lines. Done and Failed are final.
enum class Phase { Waiting, Whole, Lines, Done, Failed };

struct Line {
    std::string text;
    Phase phase = Phase::Waiting;
    std::optional<FreeCall> call;
    std::string result;
    std::optional<AppError> error;
};

// The source is kept to the end because the join needs it beside the result. The lines stay empty
// unless the whole answer had the wrong line count.
struct Chunk {
    TextChunk source;
    Phase phase = Phase::Waiting;
    std::optional<FreeCall> call;
    std::vector<Line> lines;
    std::size_t lines_taken = 0;  // lines consumed in order
    std::string result;
    std::optional<AppError> error;
};

// Who a running transfer belongs to: a chunk, and a line of its fallback or none.
struct Owner {
    std::size_t chunk;
    std::optional<std::size_t> line;
};

// Drives all chunks from the loop in run(). The owners_ map ties each running request to its chunk
// or line; an entry is removed when its outcome arrives or its chunk fails.
class FreeRun {
public:
    FreeRun(const HttpClientOptions& opts, FreeService service, const FreeHosts& hosts, std::string_view text)
        : set_(opts), service_(service), hosts_(hosts) {
        // The chunk list is complete here and never grows later, which keeps the Chunk references
        // held by the methods below valid.
        for (auto& c : split_into_chunks(text, free_chunk_limit(service))) chunks_.push_back({std::move(c)});
    }

    // Here taken counts the finished chunks at the front. With taken at 2, chunks 2 to 5 may be in
    // progress. A later chunk that fails first is not reported until it reaches the front, so the
    // error returned is the first in input order.
    Result<std::string> run() {
        std::size_t taken = 0;
        while (taken < chunks_.size()) {
            for (std::size_t i = taken; i < chunks_.size() && i < taken + kChunksInFlight; ++i) {
                if (chunks_[i].phase == Phase::Waiting) start_chunk(i);
                if (chunks_[i].phase == Phase::Lines) advance_lines(i);
            }
            if (chunks_[taken].phase == Phase::Failed) return std::unexpected(*chunks_[taken].error);
            if (chunks_[taken].phase == Phase::Done) {
                // Goes round again before polling, so the chunk that just entered the window is
                // started without waiting.
                ++taken;
                continue;
            }
            // Every unfinished chunk in the window has a request out; nothing else can move it.
            if (set_.running() == 0) return fail("translate: no request in flight");
            for (auto& f : set_.poll(std::chrono::milliseconds(200))) deliver(f.id, f.result);
        }
        std::vector<TextChunk> sources;
        std::vector<std::string> results;
        for (auto& c : chunks_) {
            sources.push_back(c.source);
            results.push_back(std::move(c.result));
        }
        return join_chunk_translations(sources, results);
    }

private:
    // The id from the set is the only link back to the owner, so every request has to go out
    // through here for deliver() to find it.
    void send(FreeCall& call, Owner owner) {
        if (auto req = call.next()) owners_.emplace(set_.add(std::move(*req)), owner);
    }

    // A blank chunk becomes its own translation and costs no request.
    void start_chunk(std::size_t i) {
        Chunk& c = chunks_[i];
        if (trim_unicode(c.source.text).empty()) {
            c.result = c.source.text;
            c.phase = Phase::Done;
            return;
        }
        c.phase = Phase::Whole;
        c.call.emplace(service_, hosts_, c.source.text);
        // A call can be finished before any request, as with an empty Lingva list. No outcome
        // would ever arrive for it, so it is settled at once.
        if (c.call->finished()) return whole_done(i);
        send(*c.call, {i, std::nullopt});
    }

    void whole_done(std::size_t i) {
        Chunk& c = chunks_[i];
        const auto& r = c.call->result();
        if (!r) return fail_chunk(i, r.error());
        std::string text = *r;
        while (!text.empty() && text.back() == '\n') text.pop_back();
        // Trailing blank lines on either side do not count, so lyrics that end in a blank
        // line are not sent again line by line.
        const std::size_t n = counted_lines(c.source.text);
        // A source "a\nb\n" counts 2, so the answer "A\nB" is accepted, while "A B" counts 1 and
        // starts the fallback. A one-line source is accepted whatever the answer's line count,
        // since its fallback would ask for the same line again.
        if (n == 1 || counted_lines(text) == n) {
            c.result = std::move(text);
            c.phase = Phase::Done;
            return;
        }
        c.phase = Phase::Lines;
        // All lines are added before any is sent, so Line references stay valid while requests
        // run.
        for (auto line : split_lines(c.source.text)) c.lines.push_back({std::string(line)});
        advance_lines(i);
    }

    void advance_lines(std::size_t i) {
        Chunk& c = chunks_[i];
        for (;;) {
            for (std::size_t l = c.lines_taken; l < c.lines.size() && l < c.lines_taken + kLinesInFlight; ++l) {
                Line& line = c.lines[l];
                if (line.phase != Phase::Waiting) continue;
                if (trim_unicode(line.text).empty()) {
                    // Its result stays empty, so the blank line keeps its place in the join.
                    line.phase = Phase::Done;
                    continue;
                }
                line.phase = Phase::Whole;
                line.call.emplace(service_, hosts_, line.text);
                if (line.call->finished())
                    line_done(line);
                else
                    send(*line.call, {i, l});
            }
            bool moved = false;
            while (c.lines_taken < c.lines.size()) {
                Line& front = c.lines[c.lines_taken];
                // A failed line counts only once all lines before it are done, as with chunks in
                // run().
                if (front.phase == Phase::Failed) return fail_chunk(i, *front.error);
                if (front.phase != Phase::Done) break;
                ++c.lines_taken;
                moved = true;
            }
            if (c.lines_taken == c.lines.size()) {
                std::string joined;
                for (std::size_t l = 0; l < c.lines.size(); ++l) {
                    if (l) joined += '\n';
                    joined += c.lines[l].result;
                }
                c.result = std::move(joined);
                c.phase = Phase::Done;
                return;
            }
            // Nothing moved, so the window is full or exhausted until deliver() brings another
            // outcome.
            if (!moved) return;
        }
    }

    static void line_done(Line& line) {
        const auto& r = line.call->result();
        if (!r) {
            line.error = r.error();
            line.phase = Phase::Failed;
            return;
        }
        line.result = *r;
        // Each source line must give exactly one line, or the join would shift those after it:
        // "A\nB" becomes "A B".
        for (char& ch : line.result)
            if (ch == '\n') ch = ' ';
        line.phase = Phase::Done;
    }

    void fail_chunk(std::size_t i, const AppError& e) {
        Chunk& c = chunks_[i];
        c.error = e;
        c.phase = Phase::Failed;
        // Requests of a failed chunk are not waited for.
        for (auto it = owners_.begin(); it != owners_.end();) {
            if (it->second.chunk == i) {
                set_.abandon(it->first);
                it = owners_.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Outcomes that arrive together are delivered one by one, and an earlier one may fail a chunk
    // and remove the owners of later ones; those are dropped here. The entry is erased first
    // because a follow-up request gets a new entry.
    void deliver(TransferSet::Id id, const Transfer<HttpResponse>& outcome) {
        auto it = owners_.find(id);
        if (it == owners_.end()) return;
        Owner owner = it->second;
        owners_.erase(it);
        Chunk& c = chunks_[owner.chunk];
        if (!owner.line) {
            if (c.phase != Phase::Whole) return;
            c.call->take(outcome);
            if (c.call->finished())
                whole_done(owner.chunk);
            else
                send(*c.call, owner);
            return;
        }
        if (c.phase != Phase::Lines) return;
        Line& line = c.lines[*owner.line];
        line.call->take(outcome);
        if (line.call->finished()) {
            line_done(line);
            advance_lines(owner.chunk);
        } else {
            // Still unfinished means Lingva has another instance to try for the same line.
            send(*line.call, owner);
        }
    }

    TransferSet set_;
    FreeService service_;
    const FreeHosts& hosts_;
    std::vector<Chunk> chunks_;
    std::map<TransferSet::Id, Owner> owners_;
};

}  // namespace

Result<std::string> translate_free_path(const HttpClientOptions& client, FreeService service, const FreeHosts& hosts,
                                        std::string_view text) {
    // The run lives only for this call, so the hosts it refers to need to last no longer than
    // that.
    FreeRun run(client, service, hosts, text);
    return run.run();
}

}  // namespace qlr::translation
