#pragma once
// The general HTTP client of the commands: one new client per call, nothing pooled.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace qlr {

using Headers = std::vector<std::pair<std::string, std::string>>;

// How many bytes an answer may hold once decoded, by use: what the program keeps of an
// outside answer never depends on how well it compresses. A longer answer fails with
// "network: response body larger than {}".
namespace body_limit {
inline constexpr std::size_t kMiB = std::size_t{1} << 20;
inline constexpr std::size_t kDefault = 8 * kMiB;      // pages, search and API answers, lyrics, articles, images
inline constexpr std::size_t kTranslation = 4 * kMiB;  // translations of at most a few thousand bytes of text
inline constexpr std::size_t kAiAnswer = 16 * kMiB;    // chat answers, whole or streamed, and model lists
inline constexpr std::size_t kGithubFile = 32 * kMiB;  // one repository file (a sync log), base64 in JSON or raw
inline constexpr std::size_t kRelayPull = 16 * kMiB;   // one page of at most 1000 log lines
inline constexpr std::size_t kRelayEvent = 8 * kMiB;   // one live-stream event, held until it is complete
// The relay's live stream runs for hours; it bounds what it holds itself (kRelayEvent).
inline constexpr std::size_t kUnbounded = static_cast<std::size_t>(-1);
}  // namespace body_limit

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::string body;
    // Overrides the client's total time-out for this request only.
    std::optional<std::chrono::milliseconds> timeout;
    // Decoded body bytes kept (or streamed) at most.
    std::size_t max_body = body_limit::kDefault;
    // The request carries a key that curl does not guard itself (a header of the service's
    // own, the body): a redirect to another scheme, host or port is refused instead of
    // followed, so the key never travels there. (curl keeps Authorization to the first
    // scheme, host and port on its own.)
    bool keyed = false;
};

struct HttpResponse {
    long status = 0;
    Headers headers;  // names in lower case, in arrival order (last response of a redirect chain)
    std::string body;
    std::string url;  // the address that finally answered
    // An error status whose body could not be read whole; the body is then left empty.
    bool body_cut = false;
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
    // Schemes the request and its redirects may use ("https"); empty: http and https.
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

// "8 MiB", "512 KiB" or "100 bytes", for the texts of the caps.
std::string size_text(std::size_t bytes);

// "network: {}" around the transfer's own text.
AppError network_error(const TransferError& e);

}  // namespace qlr
