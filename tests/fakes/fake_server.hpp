#pragma once
// A loopback HTTP server for tests: cpp-httplib on 127.0.0.1 with a port the system picks.

#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

namespace qlr::testing {

class FakeServer {
public:
    httplib::Server svr;

    FakeServer() = default;
    ~FakeServer() { stop(); }
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    // Starts serving the routes added to `svr` so far; answers the base address.
    std::string start() {
        port_ = svr.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { svr.listen_after_bind(); });
        while (!svr.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return base();
    }
    void stop() {
        svr.stop();
        if (thread_.joinable()) thread_.join();
    }
    // Every request whose target holds `word` answers 503, as a site that is down does.
    void down_for(std::string word) {
        svr.set_pre_routing_handler([word = std::move(word)](const httplib::Request& req, httplib::Response& res) {
            if (req.target.find(word) == std::string::npos) return httplib::Server::HandlerResponse::Unhandled;
            res.status = 503;
            res.set_content("Service Unavailable", "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        });
    }
    int port() const { return port_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    int port_ = 0;
    std::thread thread_;
};

}  // namespace qlr::testing
