#pragma once
// The general HTTP client of the commands: one new client per call, nothing pooled.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace qlr {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::string body;
    // Overrides the client's total time-out for this request only.
    std::optional<std::chrono::milliseconds> timeout;
};

struct HttpResponse {
    long status = 0;
    Headers headers;  // names in lower case, in arrival order (last response of a redirect chain)
    std::string body;
    std::string url;  // the address that finally answered
    std::optional<std::string> header(std::string_view name) const;
};

struct TransferError {
    std::string text;
    bool timed_out = false;
};

struct HttpClientOptions {
    std::string user_agent = "Mozilla/5.0 (Quillora)";
    std::chrono::milliseconds timeout{20000};  // whole request: connect, send, receive
    std::optional<std::chrono::milliseconds> connect_timeout;
    bool follow_redirects = true;
    // Ends a transfer that has received nothing for this long (a stalled download).
    std::optional<std::chrono::seconds> stall_timeout;
    // Schemes the request and its redirects may use ("https"); empty leaves curl's default.
    std::string schemes;
};

template <class T>
using Transfer = std::expected<T, TransferError>;

class HttpClient {
public:
    explicit HttpClient(HttpClientOptions opts) : opts_(std::move(opts)) {}
    const HttpClientOptions& options() const { return opts_; }

    Transfer<HttpResponse> send(const HttpRequest& req) const;
    Transfer<HttpResponse> get(std::string url, Headers headers = {}) const;

    // Hands the body to on_data as it arrives (status and headers are known by then);
    // on_data answers false to stop the transfer, which then ends without an error.
    using ChunkFn = std::function<bool(long status, std::string_view chunk)>;
    Transfer<HttpResponse> stream(const HttpRequest& req, const ChunkFn& on_data) const;

private:
    HttpClientOptions opts_;
};

// The client of subsystems 2 to 5 with the program's defaults; "http client: {}" when it cannot be built.
Result<HttpClient> http_client();
Result<HttpClient> http_client(HttpClientOptions opts);

// Adds one raw header line of a curl transfer to `headers` (names in lower case); a status
// line starts a new response (a redirect, a 100 Continue), so only the last one's headers stay.
void take_header_line(Headers& headers, std::string_view line);

// True when the address names this computer's loopback (localhost, 127.x.x.x, [::1]).
// Such requests never go through a proxy from the environment: it would see what is
// sent to a local service, and could answer in its place.
bool is_loopback_url(std::string_view url);

// ASCII lower case, for header names.
std::string lower_ascii(std::string_view s);

// "network: {}" around the transfer's own text.
AppError network_error(const TransferError& e);

}  // namespace qlr
