/*
 * Runs one HTTP request on a libcurl easy handle and turns its outcome into a response or an
 * error. setup() comes first and registers the static callbacks with `this` as their user pointer,
 * so the object must stay alive until curl is done. While curl runs, the callbacks fill resp_ and
 * set flags that say why a transfer was ended early. finish() then reads those flags together with
 * curl's result code. Counters, flags and the header list are not reset, so one object serves one
 * transfer.
 */
#include "core/curl_transfer.hpp"

#include <fmt/format.h>

#include <memory>

namespace qlr {
namespace {

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct PartDeleter {
    void operator()(char* p) const { curl_free(p); }
};

// Copies the part out, because curl allocates the string and wants it back through curl_free. A
// part that is absent or cannot be read gives an empty string.
std::string url_part(CURLU* u, CURLUPart part, unsigned flags) {
    char* raw = nullptr;
    if (curl_url_get(u, part, &raw, flags) != CURLUE_OK || !raw) return {};
    std::unique_ptr<char, PartDeleter> held(raw);
    return std::string(raw);
}

std::unique_ptr<CURLU, UrlDeleter> parse_url(std::string_view url) {
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return nullptr;
    return u;
}

bool is_error_status(long status) { return status >= 400; }

}  // namespace

// The function-local static runs curl_global_init once, even when several threads arrive together;
// later callers get the same stored result.
CURLcode curl_library_init() {
    static CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    return code;
}

std::string url_host(std::string_view url) {
    auto u = parse_url(url);
    if (!u) return {};
    return lower_ascii(url_part(u.get(), CURLUPART_HOST, 0));
}

std::string url_origin(std::string_view url) {
    auto u = parse_url(url);
    if (!u) return {};
    std::string scheme = lower_ascii(url_part(u.get(), CURLUPART_SCHEME, 0));
    std::string host = lower_ascii(url_part(u.get(), CURLUPART_HOST, 0));
    std::string port = url_part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (scheme.empty() || host.empty()) return {};
    return fmt::format("{}://{}:{}", scheme, host, port);
}

// Uses a larger unit only when it divides evenly, so no rounding hides the real limit: 2048 gives
// "2 KiB", 1500 gives "1500 bytes".
std::string size_text(std::size_t bytes) {
    if (bytes >= body_limit::kMiB && bytes % body_limit::kMiB == 0) return fmt::format("{} MiB", bytes / body_limit::kMiB);
    if (bytes >= 1024 && bytes % 1024 == 0) return fmt::format("{} KiB", bytes / 1024);
    return fmt::format("{} bytes", bytes);
}

// If either step fails, curl_ stays null and setup() answers false.
CurlTransfer::CurlTransfer() {
    if (curl_library_init() == CURLE_OK) curl_ = curl_easy_init();
}

// The handle goes first, since it still points at the header list, which curl does not copy.
CurlTransfer::~CurlTransfer() {
    if (curl_) curl_easy_cleanup(curl_);
    if (headers_) curl_slist_free_all(headers_);
}

// curl passes one header line at a time, without a terminating zero, so the length must come from
// size * n.
size_t CurlTransfer::on_header(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<CurlTransfer*>(user);
    const std::string_view line(data, size * n);
    take_header_line(t->resp_.headers, line);
    if (t->on_head_ && (line == "\r\n" || line == "\n")) {  // the blank line that ends a head
        curl_easy_getinfo(t->curl_, CURLINFO_RESPONSE_CODE, &t->resp_.status);
        t->on_head_(t->resp_);
    }
    return size * n;
}

// Returning anything but the full piece size makes curl end the transfer; over_cap_ or stopped_
// records which reason it was, for finish().
size_t CurlTransfer::on_write(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<CurlTransfer*>(user);
    std::string_view piece(data, size * n);
    // curl hands over decoded bytes, so the cap holds however small the answer was on the wire.
    if (piece.size() > t->max_body_ - t->taken_) {
        t->over_cap_ = true;
        return 0;
    }
    // Only pieces that fit are counted, so taken_ never passes max_body_ and the subtraction above
    // cannot wrap. With a cap of 10 and 8 taken, a piece of 2 passes and one of 3 is refused.
    t->taken_ += piece.size();
    if (!t->on_body_) {
        t->resp_.body.append(piece);
        return piece.size();
    }
    curl_easy_getinfo(t->curl_, CURLINFO_RESPONSE_CODE, &t->resp_.status);
    if (!t->on_body_(t->resp_, piece)) {
        t->stopped_ = true;
        return 0;  // curl then ends with a write error, which is not reported
    }
    return piece.size();
}

// curl calls this once a connection is ready but before the request is sent on it, redirects
// included, so an abort here keeps the key from going out.
int CurlTransfer::on_prereq(void* user, char*, char*, int, int) {
    auto* t = static_cast<CurlTransfer*>(user);
    char* eff = nullptr;
    curl_easy_getinfo(t->curl_, CURLINFO_EFFECTIVE_URL, &eff);
    if (url_origin(eff ? eff : "") != t->origin_) {
        t->left_origin_ = true;
        return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
}

// Without on_body the body collects in resp_; with it, each piece goes to the callback and
// resp_.body stays empty.
bool CurlTransfer::setup(const HttpRequest& req, const HttpClientOptions& opts, BodyFn on_body) {
    if (!curl_) return false;
    CURL* c = curl_;
    on_body_ = std::move(on_body);
    max_body_ = req.max_body;
    keyed_ = req.keyed;

    curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
    // Keeps curl from using signals for timeouts, which matters in a program with several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // curl writes into this member during the transfer; finish() reads it.
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf_);
    // No other scheme, neither asked for nor reached through a redirect (ftp://, file://).
    const char* schemes = opts.schemes.empty() ? "http,https" : opts.schemes.c_str();
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, schemes);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, schemes);
    // An empty proxy string also overrides the proxy environment variables, so loopback addresses
    // are reached directly.
    if (is_loopback_url(req.url)) curl_easy_setopt(c, CURLOPT_PROXY, "");
    // Gives up when the speed stays under 1 byte per second for this many seconds; a slow but
    // moving transfer goes on.
    if (opts.stall_timeout) {
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(opts.stall_timeout->count()));
    }
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, opts.follow_redirects ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");  // every encoding curl can decode, gzip among them
    // The request's own timeout wins over the client's and covers the whole transfer, redirects
    // included.
    auto timeout = req.timeout.value_or(opts.timeout);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    if (opts.connect_timeout)
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opts.connect_timeout->count()));
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
    if (keyed_) {
        // curl keeps only its own Authorization header to the first host; custom key
        // headers and keyed bodies would follow a redirect anywhere.
        origin_ = url_origin(req.url);
        curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, on_prereq);
        curl_easy_setopt(c, CURLOPT_PREREQDATA, this);
    }

    bool own_agent = false;
    for (const auto& [name, value] : req.headers) {
        if (lower_ascii(name) == "user-agent") own_agent = true;
        // curl takes "Name:" as an order to drop the header; "Name;" is its form for sending one
        // with an empty value.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        headers_ = curl_slist_append(headers_, line.c_str());
    }
    if (headers_) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers_);
    if (!own_agent && !opts.user_agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, opts.user_agent.c_str());

    if (req.method == "GET") {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else if (req.method == "HEAD") {
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else {
        // Other methods, such as PUT, go out as a POST with only the method word replaced.
        if (req.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        // The size must be set before COPYPOSTFIELDS, which copies that many bytes; otherwise curl
        // would stop at the first zero byte.
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
        curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, req.body.data());
    }
    return true;
}

// Call once, after the transfer: the response is moved out. The order of the checks decides which
// cause is reported when several apply.
Transfer<HttpResponse> CurlTransfer::finish(CURLcode rc) {
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &resp_.status);
    char* eff = nullptr;
    if (curl_easy_getinfo(curl_, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff) resp_.url = eff;
    // A wanted stop counts as success, whether on_body_ answered false or mark_stopped() was
    // called, but only with the result codes that such a stop produces.
    if (rc == CURLE_OK || (stopped_ && (rc == CURLE_WRITE_ERROR || rc == CURLE_ABORTED_BY_CALLBACK)))
        return std::move(resp_);
    if (left_origin_)
        return std::unexpected(TransferError{"redirect to another scheme, host or port refused: the request carries a key"});
    // The answer's head said what went wrong; a body lost after it changes nothing about that.
    if (is_error_status(resp_.status)) {
        resp_.body.clear();
        resp_.body_cut = true;
        return std::move(resp_);
    }
    if (over_cap_) return std::unexpected(TransferError{fmt::format("response body larger than {}", size_text(max_body_))});
    // The error buffer often holds more detail than curl's general text for the code. Both are
    // joined when they differ, and an empty buffer leaves the general text alone.
    std::string text = errbuf_[0] ? std::string(errbuf_) : std::string(curl_easy_strerror(rc));
    if (text != curl_easy_strerror(rc)) text = fmt::format("{}: {}", curl_easy_strerror(rc), text);
    return std::unexpected(TransferError{std::move(text), rc == CURLE_OPERATION_TIMEDOUT});
}

}  // namespace qlr
