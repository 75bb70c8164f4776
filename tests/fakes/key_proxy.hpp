#pragma once
// Stands in for every host that is not this machine: set as the environment's proxy while it
// lives, it sees each request curl would send to such a host (loopback requests never go
// through a proxy) and answers them all with one body. Tests of keyed requests ask it what
// left this machine, and with which key.

#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fakes/fake_server.hpp"

namespace qlr::testing {

class KeyProxy {
public:
    struct Seen {
        std::string target;         // the address as the proxy got it
        std::vector<std::string> keys;  // the values of the headers that carry keys
        std::string body;
    };

    explicit KeyProxy(std::string answer) : answer_(std::move(answer)) {
        server_.svr.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            Seen s{req.target, {}, req.body};
            for (const auto& [name, value] : req.headers) {
                std::string lower;
                for (char c : name) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
                if (lower == "authorization" || lower.find("key") != std::string::npos) s.keys.push_back(value);
            }
            {
                std::lock_guard held(mutex_);
                seen_.push_back(std::move(s));
            }
            res.set_content(answer_, "application/json");
            return httplib::Server::HandlerResponse::Handled;
        });
        const std::string via = server_.start();
        ::unsetenv("no_proxy");
        ::unsetenv("NO_PROXY");
        ::setenv("http_proxy", via.c_str(), 1);
    }
    ~KeyProxy() { ::unsetenv("http_proxy"); }
    KeyProxy(const KeyProxy&) = delete;
    KeyProxy& operator=(const KeyProxy&) = delete;

    std::vector<Seen> take() {
        std::lock_guard held(mutex_);
        return std::exchange(seen_, {});
    }

private:
    std::string answer_;
    FakeServer server_;
    std::mutex mutex_;
    std::vector<Seen> seen_;
};

}  // namespace qlr::testing
