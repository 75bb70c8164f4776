#pragma once
// The dispatcher as a test meets it: applications that run tasks inline or on threads of
// their own, a responder that keeps the answer, and a command run through to its answer.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/dispatch.hpp"

namespace qlr::test {

// Tasks run at once on the calling thread; events and channel messages go nowhere.
class InlineApp : public App {
public:
    void spawn(std::function<void()> task) override { task(); }
    void emit(std::string_view, std::string) override {}
    void send_to_channel(std::uint64_t, std::string) override {}
};

// Tasks run on threads of their own (joined at the end); events are recorded.
class ThreadedApp : public App {
public:
    using Events = std::vector<std::pair<std::string, std::string>>;
    ~ThreadedApp() override { join(); }
    void spawn(std::function<void()> task) override {
        std::lock_guard g(m_);
        threads_.emplace_back([this, task = std::move(task)] {
            task();
            std::lock_guard done(m_);
            ++finished_;
            cv_.notify_all();
        });
    }
    void emit(std::string_view event, std::string payload) override {
        std::lock_guard g(m_);
        events_.emplace_back(std::string(event), std::move(payload));
        cv_.notify_all();
    }
    void send_to_channel(std::uint64_t, std::string) override {}

    Events events() {
        std::lock_guard g(m_);
        return events_;
    }
    // Waits until `pred` holds over the events seen so far, at most `limit`.
    bool wait_events(const std::function<bool(const Events&)>& pred, std::chrono::milliseconds limit) {
        std::unique_lock l(m_);
        return cv_.wait_for(l, limit, [&] { return pred(events_); });
    }
    // Waits until `n` of the spawned tasks have returned, at most `limit`.
    bool wait_finished(std::size_t n, std::chrono::milliseconds limit) {
        std::unique_lock l(m_);
        return cv_.wait_for(l, limit, [&] { return finished_ >= n; });
    }
    void join() {
        std::vector<std::thread> ts;
        {
            std::lock_guard g(m_);
            ts.swap(threads_);
        }
        for (auto& t : ts) t.join();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::thread> threads_;
    Events events_;
    std::size_t finished_ = 0;
};

// Keeps the latest answer or error; one responder may serve several calls in a row.
struct Capture : Responder {
    std::mutex m;
    std::condition_variable cv;
    std::optional<Answer> ok;
    std::optional<std::string> err;

    void resolve(Answer a) override {
        std::lock_guard l(m);
        ok = std::move(a);
        err.reset();
        cv.notify_all();
    }
    void reject(std::string t) override {
        std::lock_guard l(m);
        err = std::move(t);
        ok.reset();
        cv.notify_all();
    }
    // Waits for an answer, at most `limit`; true when there is one.
    bool wait(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        std::unique_lock l(m);
        return cv.wait_for(l, limit, [&] { return ok || err; });
    }
    // "ok:" and the answer's JSON text, "error:" and the error text, or "unanswered".
    std::string text() {
        std::lock_guard l(m);
        if (err) return "error:" + *err;
        if (ok) return "ok:" + ok->json_text();
        return "unanswered";
    }
};

// Hands the command to the dispatcher; a name that is no command leaves "<unknown command>".
inline std::shared_ptr<Capture> send(App& app, std::string name, std::string args = "{}", bool bytes = false) {
    auto cap = std::make_shared<Capture>();
    if (!dispatch_command(app, Invocation{std::move(name), std::move(args), bytes, cap}))
        cap->reject("<unknown command>");
    return cap;
}

// The answer as JSON, or {"error": text}. Async commands are waited for.
inline nlohmann::json invoke(App& app, std::string name, const nlohmann::json& args) {
    auto cap = send(app, std::move(name), args.dump());
    if (!cap->wait()) return nlohmann::json{{"error", "<no answer>"}};
    if (cap->err) return nlohmann::json{{"error", *cap->err}};
    return nlohmann::json::parse(cap->ok->json_text());
}

inline nlohmann::json err(std::string text) { return nlohmann::json{{"error", std::move(text)}}; }

}  // namespace qlr::test
