#pragma once
// A loopback stand-in for the translation services: every path is answered by a handler
// the test sets, after an optional delay, so answers can finish out of order. It records
// every request and counts how many are in flight at once, overall and per group (a
// group is whatever the test's `group_of` names for a request).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_server.hpp"

namespace qlr::testing {

class FakeTranslator {
public:
    struct Reply {
        int status = 200;
        std::string body;
        std::string content_type = "application/json";
        std::chrono::milliseconds delay{0};
    };
    using Handler = std::function<Reply(const httplib::Request&)>;

    struct Recorded {
        std::string method;
        std::string path;    // decoded
        std::string target;  // as sent: path and query, still encoded
        std::string query;  // the raw query text (without "?")
        std::string body;
        httplib::Headers headers;
        std::string header(const std::string& name) const {
            auto it = headers.find(name);
            return it == headers.end() ? std::string() : it->second;
        }
    };

    FakeTranslator() {
        server.svr.new_task_queue = [] { return new httplib::ThreadPool(48); };
        auto route = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
        server.svr.Get(".*", route);
        server.svr.Post(".*", route);
    }
    ~FakeTranslator() { server.stop(); }

    std::string start() { return server.start(); }
    std::string base() const { return server.base(); }

    void on(const std::string& path, Handler h) {
        std::lock_guard l(m_);
        handlers_[path] = std::move(h);
    }
    // Names the concurrency group of a request (empty: none).
    void group_by(std::function<std::string(const httplib::Request&)> f) {
        std::lock_guard l(m_);
        group_of_ = std::move(f);
    }

    std::vector<Recorded> requests() const {
        std::lock_guard l(m_);
        return recorded_;
    }
    std::size_t count() const {
        std::lock_guard l(m_);
        return recorded_.size();
    }
    int max_in_flight() const { return max_in_flight_.load(); }
    int max_in_group() const {
        std::lock_guard l(m_);
        return max_group_;
    }

    FakeServer server;

private:
    void serve(const httplib::Request& req, httplib::Response& res) {
        Handler h;
        std::string group;
        {
            std::lock_guard l(m_);
            std::string query;
            if (auto q = req.target.find('?'); q != std::string::npos) query = req.target.substr(q + 1);
            recorded_.push_back({req.method, req.path, req.target, query, req.body, req.headers});
            if (auto it = handlers_.find(req.path); it != handlers_.end()) h = it->second;
            if (group_of_) group = group_of_(req);
            if (!group.empty()) max_group_ = std::max(max_group_, ++groups_[group]);
        }
        int now = ++in_flight_;
        for (int seen = max_in_flight_.load(); now > seen && !max_in_flight_.compare_exchange_weak(seen, now);) {
        }
        Reply r = h ? h(req) : Reply{404, "not found", "text/plain"};
        if (r.delay.count() > 0) std::this_thread::sleep_for(r.delay);
        --in_flight_;
        {
            std::lock_guard l(m_);
            if (!group.empty()) --groups_[group];
        }
        res.status = r.status;
        res.set_content(r.body, r.content_type.c_str());
    }

    mutable std::mutex m_;
    std::map<std::string, Handler> handlers_;
    std::function<std::string(const httplib::Request&)> group_of_;
    std::map<std::string, int> groups_;
    int max_group_ = 0;
    std::atomic<int> in_flight_{0};
    std::atomic<int> max_in_flight_{0};
    std::vector<Recorded> recorded_;
};

}  // namespace qlr::testing
