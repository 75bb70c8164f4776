/*
 * Logs each GET or POST it gets, then lets the fault switches, the token check and the route
 * handlers decide the answer. Pushed and added lines go into one log with rising sequence numbers;
 * pull pages through it, and each stream follows it with a cursor of its own. One mutex guards the
 * switches, the log and the records, and one condition variable announces changes to waiting
 * streams, held requests and wait_until(). Tests change the switches through configure() while the
 * server runs. On destruction a closing flag releases the waiting handlers before the server
 * stops.
 */
#pragma once
// A loopback fake of the sync relay: push (gzip JSON), paged pull with epochs and 410
// gaps, the server-sent event stream (live or scripted chunk by chunk), health, bearer
// token checks and fault switches (stall, trickle, reset, a fixed status).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_server.hpp"

namespace qlr::testing {

class FakeRelay {
public:
    // A log entry. Numbers start at 1, because the counter is raised before it is used, so since=0
    // means "from the beginning". `kind` becomes the event name on the stream.
    struct Op {
        std::int64_t seq = 0;
        std::string ds, dev, line, kind = "op";
    };
    // A copy of what a test may check, kept because httplib's own request does not outlive its
    // handler. Header names match in any letter case. header() answers an empty string for a
    // missing header, so has() is needed to tell missing from empty.
    struct Request {
        std::string method, path, target;
        httplib::Headers headers;
        std::string header(const std::string& name) const {
            auto it = headers.find(name);
            return it == headers.end() ? std::string() : it->second;
        }
        bool has(const std::string& name) const { return headers.count(name) > 0; }
    };
    struct Push {
        std::string dev;
        std::vector<std::string> lines;
    };

    // Switches, set before or between requests (under lock()).
    struct Config {
        std::string epoch = "e1";
        std::string token;        // empty: every request is let in
        int status = 0;           // not 0: every request of `fault_path` (all when empty) answers it
        std::string status_body = "{\"error\":\"broken\"}";
        std::string fault_path;
        bool stall = false;       // requests of `fault_path` never get an answer
        bool reset = false;       // requests of `fault_path` lose their connection mid-answer
        // Requests of `fault_path` get an answer whose body comes a blank every `chunk_gap`
        // and ends only once the switch is off again (the body is then no JSON).
        bool trickle = false;
        std::int64_t oldest = 1;  // pulls from before it answer 410
        // Pull replies then claim more and put `next` exactly one past `since`, whatever ops they
        // carry, so a client that loops on `more` never reaches an end.
        bool more_forever = false;
        // Epochs handed out by successive push replies (then `epoch` again).
        std::vector<std::string> push_epochs;
        // Not empty: push replies claim this stamp for the pushing device, whatever it sent.
        std::string acked_answer;
        // The stream sends these chunks, `chunk_gap` apart, then holds the connection.
        std::vector<std::string> stream_script;
        std::chrono::milliseconds chunk_gap{40};
        bool stream_end_after_script = false;
        // The stream is answered and then sends nothing at all, not even a comment, while set.
        bool stream_quiet = false;
        std::string health = "{\"ver\":\"fake-1.0\"}";
        int access_status = 0;  // not 0: the pull with limit=1 answers it
    };

    FakeRelay() {
        // Routes rather than a pre-routing hook: only routed requests have their body read.
        auto handler = [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); };
        // The pattern matches any path, so unknown ones are recorded too and get their 404 from
        // answer().
        svr_.svr.Get(".*", handler);
        svr_.svr.Post(".*", handler);
    }
    ~FakeRelay() {
        {
            // The flag changes under the mutex so that a waiter cannot test it, miss the
            // notification and then sleep on. Stalled requests wait for this flag alone, so it has
            // to be raised before stop().
            std::lock_guard g(mu_);
            closing_ = true;
        }
        cv_.notify_all();
        svr_.stop();
    }

    std::string start() { return svr_.start(); }
    std::string base() const { return svr_.base(); }

    // Runs `f` with the mutex held, so `f` must not call this class's locking methods: std::mutex
    // is not recursive. The notification lets a trickling or quiet stream see its switch change
    // without sitting out its wait.
    template <class F>
    void configure(F&& f) {
        {
            std::lock_guard g(mu_);
            f(cfg_);
        }
        cv_.notify_all();
    }

    // As if another device had pushed the line; answers its sequence number.
    std::int64_t add(std::string ds, std::string dev, std::string line, std::string kind = "op") {
        std::int64_t seq;
        {
            std::lock_guard g(mu_);
            // Number and append share one lock, which keeps ops_ in ascending order. The stream
            // relies on that when it looks only at the last entry to learn whether something new
            // has come.
            seq = ++seq_;
            ops_.push_back(Op{seq, std::move(ds), std::move(dev), std::move(line), std::move(kind)});
        }
        cv_.notify_all();
        return seq;
    }
    // Forgets everything, as a relay that starts afresh under a new epoch.
    void reset_store(std::string epoch) {
        // The counter, the recorded requests and the pushes stay as they are: after ops 1 to 3 the
        // next one is 4, so the cursors of open streams still lie below it.
        std::lock_guard g(mu_);
        ops_.clear();
        acked_.clear();
        cfg_.epoch = std::move(epoch);
    }

    std::vector<Request> requests() const {
        std::lock_guard g(mu_);
        return seen_;
    }
    std::vector<Request> requests(const std::string& path) const {
        std::lock_guard g(mu_);
        std::vector<Request> out;
        for (const auto& r : seen_)
            if (r.path == path) out.push_back(r);
        return out;
    }
    std::vector<Push> pushes() const {
        std::lock_guard g(mu_);
        return pushes_;
    }
    std::vector<Op> ops() const {
        std::lock_guard g(mu_);
        return ops_;
    }
    int open_streams() const {
        std::lock_guard g(mu_);
        return open_streams_;
    }
    // Waits until `pred` holds (checked on every change), at most `limit`.
    bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
        // The predicate runs without the mutex, because it will usually call requests(), ops() or
        // another method that locks it. wait_for expects the lock to be held again when the lambda
        // returns. At the time limit the predicate is tried once more, and that result is
        // returned.
        std::unique_lock l(mu_);
        return cv_.wait_for(l, limit, [&] {
            l.unlock();
            bool ok = pred();
            l.lock();
            return ok;
        });
    }

private:
    // Parses without exceptions: a line that is no JSON object, or has no string "t", gives an
    // empty stamp, which never beats a stored one in push().
    static std::string stamp_of(const std::string& line) {
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_object() && j.contains("t") && j["t"].is_string()) return j["t"].get<std::string>();
        return {};
    }
    // The form shared by pull replies and stream events. It leaves out `ds`, since both readers
    // name the one they want in their query.
    static nlohmann::json wire(const Op& op) {
        return nlohmann::json{{"seq", op.seq}, {"kind", op.kind}, {"line", op.line}, {"dev", op.dev}};
    }

    void answer(const httplib::Request& req, httplib::Response& res) {
        // Held through the push, pull and health answers, so those handlers touch the shared state
        // without locking. The content providers run after this method has returned and lock for
        // themselves.
        std::unique_lock l(mu_);
        Request seen{req.method, req.path, req.target, {}};
        for (const auto& [k, v] : req.headers) seen.headers.emplace(k, v);
        // Recorded before any fault or check, so a test also sees the requests that are stalled,
        // cut off or refused.
        seen_.push_back(seen);
        cv_.notify_all();
        const bool faulted = cfg_.fault_path.empty() || cfg_.fault_path == req.path;
        if (faulted && cfg_.stall) {
            // Waiting gives up the mutex, so other requests go on. Only closing ends this wait:
            // switching `stall` off frees later requests, not the ones already held.
            cv_.wait(l, [this] { return closing_; });
            res.status = 503;
            return;
        }
        if (faulted && cfg_.trickle) {
            // Of the JSON-like types the server would compress (which holds single bytes back),
            // the event stream's alone goes out as written.
            res.set_chunked_content_provider("text/event-stream", [this](size_t, httplib::DataSink& sink) {
                // Called repeatedly until done() or a failed write. The decision is taken under
                // the lock and the write made after releasing it, so a slow reader holds up nobody
                // else.
                std::unique_lock g(mu_);
                cv_.wait_for(g, cfg_.chunk_gap, [this] { return closing_ || !cfg_.trickle; });
                const bool more = !closing_ && cfg_.trickle;
                g.unlock();
                if (!more) {
                    sink.done();
                    return true;
                }
                return sink.write(" ", 1);
            });
            return;
        }
        if (faulted && cfg_.reset) {
            // Promises 100 bytes and then fails before writing one, so the client sees a body that
            // is cut short.
            res.set_content_provider(100, "application/json", [](size_t, size_t, httplib::DataSink&) { return false; });
            return;
        }
        // Comes after stall, trickle and reset but before the fixed status: with a token set, a
        // request lacking it gets 401 even where `status` is 500.
        if (!cfg_.token.empty() && req.get_header_value("Authorization") != "Bearer " + cfg_.token) {
            res.status = 401;
            res.set_content("{\"error\":\"bad token\"}", "application/json");
            return;
        }
        if (faulted && cfg_.status) {
            res.status = cfg_.status;
            res.set_content(cfg_.status_body, "application/json");
            return;
        }
        if (req.path == "/v1/health") {
            res.set_content(cfg_.health, "application/json");
        } else if (req.path == "/v1/push" && req.method == "POST") {
            push(req, res);
        } else if (req.path == "/v1/pull") {
            pull(req, res);
        } else if (req.path == "/v1/stream") {
            // stream() reads only the request itself, so the lock is not needed for it.
            l.unlock();
            stream(req, res);
        } else {
            res.status = 404;
            res.set_content("{\"error\":\"no such route\"}", "application/json");
        }
    }

    void push(const httplib::Request& req, httplib::Response& res) {
        auto body = nlohmann::json::parse(req.body, nullptr, false);
        // On a non-const object, operator[] adds a null for a missing member, so an absent "ops"
        // or "dev" fails its type check and ends in 400. The object test must come first, as
        // operator[] with a name throws on other kinds of value.
        if (!body.is_object() || !body["ops"].is_array() || !body["dev"].is_string()) {
            res.status = 400;
            res.set_content("{\"error\":\"bad push\"}", "application/json");
            return;
        }
        Push p{body["dev"].get<std::string>(), {}};
        for (const auto& op : body["ops"]) {
            std::string line = op["line"].get<std::string>();
            p.lines.push_back(line);
            ops_.push_back(Op{++seq_, op["ds"].get<std::string>(), p.dev, line, "op"});
            std::string t = stamp_of(line);
            // Stamps compare as plain strings, so "9" beats "10"; they need a form whose text
            // order is their time order. Looking up the device also creates its entry, so one
            // whose lines carry no stamp is reported with an empty one.
            if (t > acked_[p.dev]) acked_[p.dev] = t;
        }
        pushes_.push_back(p);
        std::string epoch = cfg_.epoch;
        // Each reply uses up one entry. With epoch "e1" and push_epochs {"e2"}, the first push
        // answers "e2" and the second "e1", while pulls report "e1" throughout.
        if (!cfg_.push_epochs.empty()) {
            epoch = cfg_.push_epochs.front();
            cfg_.push_epochs.erase(cfg_.push_epochs.begin());
        }
        nlohmann::json reply{{"epoch", epoch}, {"acked_t", nlohmann::json::object()}};
        // The reply lists each device known so far, not just the one pushing. The override below
        // changes this reply and leaves acked_ alone.
        for (const auto& [dev, t] : acked_) reply["acked_t"][dev] = t;
        if (!cfg_.acked_answer.empty()) reply["acked_t"][p.dev] = cfg_.acked_answer;
        res.set_content(reply.dump(), "application/json");
        cv_.notify_all();
    }

    void pull(const httplib::Request& req, httplib::Response& res) {
        // Both `since` and `limit` must be sent as numbers, because std::stoll and std::stoul
        // throw on empty text.
        const std::int64_t since = std::stoll(req.get_param_value("since"));
        const std::string ds = req.get_param_value("ds");
        const std::size_t limit = std::stoul(req.get_param_value("limit"));
        if (limit == 1 && cfg_.access_status) {
            res.status = cfg_.access_status;
            res.set_content("{\"error\":\"access\"}", "application/json");
            return;
        }
        // `since` is the last number the client already has. With oldest = 5, since=4 is served
        // because 5 is the next it needs, while since=3 would miss op 4 and gets 410.
        if (since < cfg_.oldest - 1) {
            res.status = 410;
            res.set_content(nlohmann::json{{"oldest", cfg_.oldest}}.dump(), "application/json");
            return;
        }
        nlohmann::json ops = nlohmann::json::array();
        // Starting from `since` leaves the client's position unchanged when the page is empty.
        std::int64_t next = since;
        bool more = false;
        for (const auto& op : ops_) {
            if (op.seq <= since || op.ds != ds) continue;
            // `more` is set only on meeting a further matching op. With ops 1, 2, 3 and limit=2,
            // the first page ends with next=2 and more=true; since=2 then gives op 3 and
            // more=false.
            if (ops.size() == limit) {
                more = true;
                break;
            }
            ops.push_back(wire(op));
            next = op.seq;
        }
        if (cfg_.more_forever) {
            more = true;
            next = since + 1;
        }
        res.set_content(nlohmann::json{{"epoch", cfg_.epoch}, {"ops", ops}, {"next", next}, {"more", more}}.dump(),
                        "application/json");
    }

    void stream(const httplib::Request& req, httplib::Response& res) {
        const std::int64_t since = std::stoll(req.get_param_value("since"));
        const std::string ds = req.get_param_value("ds");
        res.set_header("Cache-Control", "no-cache");
        // httplib calls the provider again for as long as it returns true. Each call waits for a
        // bounded time at most, so closing, a lost client and changed switches are noticed between
        // calls. Cursor, step and opened belong to this one connection.
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, cursor = since, ds, step = std::size_t{0}, opened = false](size_t, httplib::DataSink& sink) mutable {
                std::unique_lock l(mu_);
                if (!opened) {
                    opened = true;
                    ++open_streams_;
                    cv_.notify_all();
                }
                // Needs the mutex held, which is why a failed write locks again before calling it.
                // Returning false makes httplib drop the connection.
                auto close = [&] {
                    --open_streams_;
                    cv_.notify_all();
                    return false;
                };
                if (closing_ || !sink.is_writable()) return close();
                if (cfg_.stream_quiet) {
                    // Returns true without writing, so the next call can check again whether the
                    // client is still there.
                    cv_.wait_for(l, std::chrono::milliseconds(100), [this] { return closing_ || !cfg_.stream_quiet; });
                    return closing_ ? close() : true;
                }
                if (!cfg_.stream_script.empty()) {
                    if (step < cfg_.stream_script.size()) {
                        std::string chunk = cfg_.stream_script[step++];
                        l.unlock();
                        if (!sink.write(chunk.data(), chunk.size())) {
                            l.lock();
                            return close();
                        }
                        l.lock();
                        cv_.wait_for(l, cfg_.chunk_gap, [this] { return closing_; });
                        return true;
                    }
                    if (cfg_.stream_end_after_script) {
                        // Counted down here rather than through close(), since a finished script
                        // ends the body properly with done() and true instead of a broken
                        // connection.
                        --open_streams_;
                        cv_.notify_all();
                        l.unlock();
                        sink.done();
                        return true;
                    }
                    cv_.wait_for(l, std::chrono::milliseconds(100), [this] { return closing_; });
                    if (closing_) return close();
                    l.unlock();
                    return sink.write(": idle\n\n", 9) ? true : (l.lock(), close());
                }
                std::string out;
                for (const auto& op : ops_) {
                    if (op.seq <= cursor) continue;
                    // Moves past ops of another `ds` as well. Otherwise the wait below would find
                    // the last number above the cursor each time and return at once, making an
                    // idle stream spin.
                    cursor = op.seq;
                    if (op.ds != ds) continue;
                    out += "event: " + op.kind + "\ndata: " + wire(op).dump() + "\n\n";
                }
                if (out.empty()) {
                    cv_.wait_for(l, std::chrono::milliseconds(200),
                                 [this, cursor] { return closing_ || (!ops_.empty() && ops_.back().seq > cursor); });
                    if (closing_) return close();
                    // A new op is not written here; the next call collects it from the log.
                    if (!ops_.empty() && ops_.back().seq > cursor) return true;
                    // A line that starts with a colon is a comment in an event stream, which
                    // clients ignore; writing it also reveals a closed connection.
                    out = ": idle\n\n";
                }
                l.unlock();
                if (!sink.write(out.data(), out.size())) {
                    l.lock();
                    return close();
                }
                return true;
            });
    }

    // Declared first and so destroyed last, after the members its handlers use. The destructor
    // body therefore stops it while those are still alive.
    FakeServer svr_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool closing_ = false;
    Config cfg_;
    std::int64_t seq_ = 0;
    std::vector<Op> ops_;
    std::map<std::string, std::string> acked_;
    std::vector<Request> seen_;
    std::vector<Push> pushes_;
    // Counts streams from the first provider call until they close, so a request that was merely
    // accepted is not in it yet.
    int open_streams_ = 0;
};

}  // namespace qlr::testing
