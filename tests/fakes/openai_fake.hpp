#pragma once
// A loopback OpenAI-compatible service: chat completions as JSON or as server-sent events
// with scripted pieces, model lists, scripted errors and a stream held open for cancel
// tests. It records every request; the Authorization value is only ever compared, never
// handed out, so no key can reach a test's output.

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "fakes/fake_server.hpp"

namespace qlr::testing {

class FakeOpenAi {
public:
    struct Recorded {
        std::string method;
        std::string path;
        std::string body;
        httplib::Headers headers;  // without Authorization
        std::optional<std::string> authorization;

        bool has(const std::string& name) const { return headers.count(name) > 0; }
        std::string header(const std::string& name) const {
            auto it = headers.find(name);
            return it == headers.end() ? std::string() : it->second;
        }
        nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
    };

    // How the next chat requests are answered.
    struct Chat {
        int status = 200;
        std::string content_type = "application/json";
        std::string body;                  // a whole body (answer or error)
        std::vector<std::string> pieces;   // written one by one when not empty
        std::chrono::milliseconds gap{0};  // pause before each piece
        bool hold_open = false;            // after the pieces, keep the body open until release()
        std::chrono::milliseconds hold_limit{10000};  // or until this long has passed
        std::optional<std::string> routed_via;
    };

    // Routes live under `prefix` ("" or "/v1"); every other path answers 404.
    explicit FakeOpenAi(std::string prefix = "") : prefix_(std::move(prefix)) {
        server.svr.new_task_queue = [] { return new httplib::ThreadPool(32); };
        server.svr.Post(prefix_ + "/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
            answer_chat(record(req), res);
        });
        server.svr.Get(prefix_ + "/models", [this](const httplib::Request& req, httplib::Response& res) {
            auto r = record(req);
            std::function<std::pair<int, std::string>(const Recorded&)> responder;
            {
                std::lock_guard l(m_);
                res.status = models_status_;
                res.set_content(models_body_, "application/json");
                responder = models_responder_;
            }
            if (responder) {
                auto [status, body] = responder(r);
                res.status = status;
                res.set_content(body, "application/json");
            }
        });
    }
    ~FakeOpenAi() {
        release();
        server.stop();
    }

    // The base address without the prefix.
    std::string start() { return server.start(); }
    std::string base() const { return server.base(); }

    void set_chat(Chat c) {
        std::lock_guard l(m_);
        chat_ = std::move(c);
    }
    // Answers each chat request from what it asked, in place of the fixed `set_chat` answer.
    void set_responder(std::function<Chat(const Recorded&)> f) {
        std::lock_guard l(m_);
        responder_ = std::move(f);
    }
    // Answers each model list request (status, body) from what it asked.
    void set_models_responder(std::function<std::pair<int, std::string>(const Recorded&)> f) {
        std::lock_guard l(m_);
        models_responder_ = std::move(f);
    }
    void set_models(int status, std::string body) {
        std::lock_guard l(m_);
        models_status_ = status;
        models_body_ = std::move(body);
    }

    std::vector<Recorded> requests() const {
        std::lock_guard l(m_);
        return recorded_;
    }
    std::size_t count() const {
        std::lock_guard l(m_);
        return recorded_.size();
    }
    Recorded last() const {
        std::lock_guard l(m_);
        return recorded_.empty() ? Recorded{} : recorded_.back();
    }
    // True when request i carried "Bearer " + key; false when it carried another or none.
    bool bearer_was(std::size_t i, std::string_view key) const {
        std::lock_guard l(m_);
        return i < recorded_.size() && recorded_[i].authorization &&
               *recorded_[i].authorization == "Bearer " + std::string(key);
    }

    // Ends every held-open body.
    void release() {
        {
            std::lock_guard l(m_);
            released_ = true;
        }
        cv_.notify_all();
    }
    // True while a body is held open.
    bool holding() const { return holding_.load(); }
    // Waits until a body is held open (bounded); true when it is.
    bool wait_holding(std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
        auto until = std::chrono::steady_clock::now() + limit;
        while (!holding_.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return holding_.load();
    }

    // Shapes the services answer with.
    static std::string sse(const nlohmann::json& chunk) { return "data: " + chunk.dump() + "\n\n"; }
    static nlohmann::json delta(std::string content, std::optional<std::string> reasoning = {}) {
        nlohmann::json d = {{"content", std::move(content)}};
        if (reasoning) d["reasoning_content"] = *reasoning;
        return {{"choices", {{{"index", 0}, {"delta", d}}}}};
    }
    static std::string answer(std::string content, std::string reasoning = {}) {
        nlohmann::json m = {{"role", "assistant"}, {"content", std::move(content)}};
        if (!reasoning.empty()) m["reasoning_content"] = reasoning;
        return nlohmann::json{{"choices", {{{"index", 0}, {"message", m}}}}}.dump();
    }
    static Chat streamed(std::vector<std::string> pieces) {
        Chat c;
        c.content_type = "text/event-stream";
        c.pieces = std::move(pieces);
        return c;
    }

    FakeServer server;

private:
    Recorded record(const httplib::Request& req) {
        Recorded r{req.method, req.path, req.body, {}, {}};
        for (const auto& [k, v] : req.headers) {
            if (!httplib::detail::ci()(k, "authorization") && !httplib::detail::ci()("authorization", k))
                r.authorization = v;
            else
                r.headers.emplace(k, v);
        }
        std::lock_guard l(m_);
        recorded_.push_back(r);
        return r;
    }

    void answer_chat(const Recorded& req, httplib::Response& res) {
        Chat c;
        std::function<Chat(const Recorded&)> responder;
        {
            std::lock_guard l(m_);
            c = chat_;
            responder = responder_;
        }
        if (responder) c = responder(req);
        res.status = c.status;
        if (c.routed_via) res.set_header("x-routed-via", *c.routed_via);
        if (c.pieces.empty() && !c.hold_open) {
            res.set_content(c.body, c.content_type.c_str());
            return;
        }
        res.set_chunked_content_provider(c.content_type.c_str(), [this, c](size_t, httplib::DataSink& sink) {
            for (const auto& p : c.pieces) {
                if (c.gap.count() > 0) std::this_thread::sleep_for(c.gap);
                if (!sink.write(p.data(), p.size())) return false;
            }
            if (c.hold_open) {
                holding_ = true;
                std::unique_lock l(m_);
                cv_.wait_for(l, c.hold_limit, [this] { return released_; });
                holding_ = false;
            }
            sink.done();
            return true;
        });
    }

    std::string prefix_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    bool released_ = false;
    std::atomic<bool> holding_{false};
    Chat chat_;
    std::function<Chat(const Recorded&)> responder_;
    std::function<std::pair<int, std::string>(const Recorded&)> models_responder_;
    int models_status_ = 200;
    std::string models_body_ = R"({"data":[]})";
    std::vector<Recorded> recorded_;
};

}  // namespace qlr::testing
