#pragma once
// The relay's own HTTP client over libcurl: a connect time-out, a read time-out (the
// longest the relay may stay silent), an overall time-out where one is set, and the token handed to curl as
// bearer credentials, which curl keeps out of its debug output and drops on a redirect
// to another host, port or scheme.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "core/http.hpp"

namespace qlr::relay {

struct ClientOptions {
    std::string user_agent;  // empty: no User-Agent header at all
    std::chrono::milliseconds connect_timeout{8000};
    std::chrono::milliseconds read_timeout{30000};
    // The longest a whole request may take; zero: no limit (the live stream runs for hours).
    std::chrono::milliseconds total_timeout{0};
};

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::string body;
    std::string bearer;  // empty: no Authorization header
    std::size_t max_body = body_limit::kDefault;
};

class Client {
public:
    explicit Client(ClientOptions opts) : opts_(std::move(opts)) {}

    Transfer<HttpResponse> send(const Request& req) const;

    // Hands the body to on_data as it arrives; on_data answers false to drop the
    // connection, as does `keep_going` (asked about once a second while the relay is
    // silent). A transfer ended that way answers `stopped` set and no error. `on_head`, when
    // set, is told each answer's status once its head is complete, before any of its body.
    using ChunkFn = std::function<bool(long status, std::string_view chunk)>;
    using HeadFn = std::function<void(long status)>;
    struct Streamed {
        long status = 0;
        bool stopped = false;
    };
    Transfer<Streamed> stream(const Request& req, const ChunkFn& on_data, const std::function<bool()>& keep_going,
                              const HeadFn& on_head = {}) const;

private:
    ClientOptions opts_;
};

// The client library's own text when it cannot start at all.
std::expected<void, std::string> client_library_ready();

}  // namespace qlr::relay
