/*
 * Looks up each request's decoded path in a table of scripted replies, logs the request and sends
 * the reply whose turn it is. Tests fill the table with on() or script(), call start(), and read
 * the log back through requests() and count(). The table and the log share one mutex, which is
 * released while a reply is delayed or stalled, so one slow path does not block the rest.
 * Destruction cuts those waits short. A separate helper gives an address for testing a refused
 * connection.
 */
#pragma once
// A loopback fake of an outside service whose answers are scripted per path: fixed bodies,
// status sequences (503 then 200), delays and stalls. It records every request it gets
// (method, path, raw query, headers, arrival time) so tests can check what was sent.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <strings.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fakes/fake_server.hpp"

namespace qlr::testing {

// The builders below fill this by position (status, body, content type), so the order of the first
// three fields must stay.
struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0};  // waited before answering
    bool stall = false;                  // never answers until the server goes away

    static Reply json(std::string body, int status = 200) { return {status, std::move(body)}; }
    static Reply html(std::string body, int status = 200) {
        return {status, std::move(body), "text/html; charset=utf-8"};
    }
    static Reply xml(std::string body, int status = 200) { return {status, std::move(body), "text/xml; charset=utf-8"}; }
    static Reply bytes(std::string body, std::string type = "image/jpeg", int status = 200) {
        return {status, std::move(body), std::move(type)};
    }
    static Reply status_only(int status) { return {status, "", "text/plain"}; }
    // Changes the reply in place and returns a reference to it, so calls can be chained on a
    // builder's result, as in Reply::json("{}").after(d). Pass or copy the result within the same
    // expression, before the temporary goes away.
    Reply& after(std::chrono::milliseconds d) {
        delay = d;
        return *this;
    }
    Reply& header(std::string name, std::string value) {
        headers.emplace_back(std::move(name), std::move(value));
        return *this;
    }
};

struct Seen {
    std::string method;
    std::string path;    // decoded, as the route matches it
    std::string target;  // path and query exactly as sent
    std::multimap<std::string, std::string> headers;
    std::chrono::steady_clock::time_point at;

    // Leaves the escapes as sent: "/a?q=x%20y" gives "q=x%20y". A target without a question mark
    // gives an empty string.
    std::string query() const {
        auto q = target.find('?');
        return q == std::string::npos ? std::string() : target.substr(q + 1);
    }
    std::string header(const std::string& name) const {
        // This map orders names by exact letters, so find() would miss a different case; hence the
        // walk with strcasecmp.
        for (const auto& [k, v] : headers)
            if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
        return {};
    }
    bool has_header(const std::string& name) const {
        for (const auto& [k, v] : headers)
            if (strcasecmp(k.c_str(), name.c_str()) == 0) return true;
        return false;
    }
};

class ScriptedServer {
public:
    ScriptedServer() {
        // Runs ahead of httplib's routing, so it catches any method and path without registering
        // routes. The request body has not been read at this point, which is why Seen has none.
        fake_.svr.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            answer(req, res);
            return httplib::Server::HandlerResponse::Handled;
        });
    }
    ~ScriptedServer() {
        {
            std::lock_guard lock(mu_);
            closing_ = true;
        }
        cv_.notify_all();
        fake_.stop();
    }
    // The handler captures `this`, so the object must stay where it was built.
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    // The same answer every time the path is asked for.
    ScriptedServer& on(const std::string& path, Reply reply) { return script(path, {std::move(reply)}); }
    // Answers in turn; the last one repeats.
    ScriptedServer& script(const std::string& path, std::vector<Reply> replies) {
        std::lock_guard lock(mu_);
        // Replaces an earlier script for the path and starts again at its first reply. An empty
        // list is answered with 404, like an unknown path.
        routes_[path] = Route{std::move(replies), 0};
        return *this;
    }

    // base() is empty until this has run.
    std::string start() { return base_ = fake_.start(); }
    const std::string& base() const { return base_; }

    std::vector<Seen> requests() const {
        std::lock_guard lock(mu_);
        return seen_;
    }
    std::vector<Seen> requests(const std::string& path) const {
        std::lock_guard lock(mu_);
        std::vector<Seen> out;
        for (const auto& s : seen_)
            if (s.path == path) out.push_back(s);
        return out;
    }
    size_t count(const std::string& path) const { return requests(path).size(); }
    size_t count() const {
        std::lock_guard lock(mu_);
        return seen_.size();
    }

private:
    struct Route {
        std::vector<Reply> replies;
        // Counts the answers given and may run past the end of the list; answer() clamps it.
        size_t next = 0;
    };

    void answer(const httplib::Request& req, httplib::Response& res) {
        Reply reply;
        {
            // The reply is copied out under the lock, so the waits and the sending below do not
            // depend on a route that script() may replace meanwhile.
            std::lock_guard lock(mu_);
            Seen s{req.method, req.path, req.target, {}, std::chrono::steady_clock::now()};
            for (const auto& [k, v] : req.headers) s.headers.emplace(k, v);
            seen_.push_back(std::move(s));
            auto it = routes_.find(req.path);
            if (it == routes_.end() || it->second.replies.empty()) {
                reply = Reply{404, "{\"error\":\"no such route in the fake\"}"};
            } else {
                Route& r = it->second;
                // With replies 503 and 200, requests one, two and three get 503, 200 and 200. The
                // emptiness check above matters here, as size() - 1 would wrap around for an empty
                // list.
                reply = r.replies[std::min(r.next, r.replies.size() - 1)];
                ++r.next;
            }
        }
        if (reply.stall) {
            std::unique_lock lock(mu_);
            cv_.wait(lock, [this] { return closing_; });
            res.status = 503;
            return;
        }
        if (reply.delay.count() > 0) {
            std::unique_lock lock(mu_);
            // A wait on the condition variable instead of a sleep, so that closing ends a long
            // delay early; the reply is then still filled in.
            cv_.wait_for(lock, reply.delay, [this] { return closing_; });
        }
        res.status = reply.status;
        for (const auto& [k, v] : reply.headers) res.set_header(k, v);
        res.set_content(reply.body, reply.content_type);
    }

    FakeServer fake_;
    std::string base_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool closing_ = false;
    std::map<std::string, Route> routes_;
    std::vector<Seen> seen_;
};

// An address on the loopback where nothing listens: connecting to it is refused.
inline std::string refused_address() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, which getsockname then reads back.
    addr.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    int port = ntohs(addr.sin_port);
    ::close(fd);  // bound but never listening, now closed: connections are refused
    return "http://127.0.0.1:" + std::to_string(port);
}

}  // namespace qlr::testing
