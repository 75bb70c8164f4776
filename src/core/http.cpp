#include "core/http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

namespace qlr {
namespace {

CURLcode global_init() {
    static CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    return code;
}

std::string_view trim_ws(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

struct Transferring {
    HttpResponse resp;
    const HttpClient::ChunkFn* on_data = nullptr;
    bool stopped = false;
    CURL* curl = nullptr;
};

size_t on_header(char* data, size_t size, size_t n, void* user) {
    take_header_line(static_cast<Transferring*>(user)->resp.headers, std::string_view(data, size * n));
    return size * n;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transferring*>(user);
    if (t->on_data) {
        long status = 0;
        curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
        if (!(*t->on_data)(status, std::string_view(data, size * n))) {
            t->stopped = true;
            return 0;  // makes curl stop with a write error, which we do not report
        }
        return size * n;
    }
    t->resp.body.append(data, size * n);
    return size * n;
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

Transfer<HttpResponse> perform(const HttpClientOptions& opts, const HttpRequest& req,
                               const HttpClient::ChunkFn* on_data) {
    if (global_init() != CURLE_OK) return std::unexpected(TransferError{"curl could not be initialised"});
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return std::unexpected(TransferError{"curl handle could not be created"});
    CURL* c = curl.get();

    Transferring t;
    t.on_data = on_data;
    t.curl = c;
    char errbuf[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, opts.follow_redirects ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");  // every encoding curl can decode, gzip among them
    auto timeout = req.timeout.value_or(opts.timeout);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    if (opts.connect_timeout)
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opts.connect_timeout->count()));
    if (is_loopback_url(req.url)) curl_easy_setopt(c, CURLOPT_PROXY, "");
    if (opts.stall_timeout) {
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(opts.stall_timeout->count()));
    }
    if (!opts.schemes.empty()) {
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, opts.schemes.c_str());
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, opts.schemes.c_str());
    }
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

    bool own_agent = false;
    std::unique_ptr<curl_slist, SlistDeleter> list;
    for (const auto& [name, value] : req.headers) {
        if (lower_ascii(name) == "user-agent") own_agent = true;
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        list.reset(curl_slist_append(list.release(), line.c_str()));
    }
    if (list) curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    if (!own_agent) curl_easy_setopt(c, CURLOPT_USERAGENT, opts.user_agent.c_str());

    if (req.method == "GET") {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else if (req.method == "HEAD") {
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else {
        if (req.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    }

    CURLcode rc = curl_easy_perform(c);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &t.resp.status);
    char* eff = nullptr;
    if (curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff) t.resp.url = eff;
    if (rc != CURLE_OK && !(t.stopped && rc == CURLE_WRITE_ERROR)) {
        std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
        if (text != curl_easy_strerror(rc)) text = fmt::format("{}: {}", curl_easy_strerror(rc), text);
        return std::unexpected(TransferError{std::move(text), rc == CURLE_OPERATION_TIMEDOUT});
    }
    return std::move(t.resp);
}

}  // namespace

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

bool is_loopback_url(std::string_view url) {
    auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return false;
    std::string_view host = url.substr(scheme + 3);
    host = host.substr(0, host.find_first_of("/?#"));
    if (auto at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
    if (host.starts_with('[')) return host.substr(0, host.find(']') + 1) == "[::1]";
    std::string name = lower_ascii(host.substr(0, host.find(':')));
    if (name == "localhost") return true;
    // A dotted quad in 127.0.0.0/8; other spellings are left to the proxy rules.
    int parts = 0, digits = 0;
    for (char c : name) {
        if (c == '.') {
            if (digits == 0) return false;
            ++parts, digits = 0;
        } else if (c >= '0' && c <= '9' && digits < 3) {
            ++digits;
        } else {
            return false;
        }
    }
    return parts == 3 && digits > 0 && name.starts_with("127.");
}

void take_header_line(Headers& headers, std::string_view line) {
    if (line.starts_with("HTTP/")) {
        headers.clear();
        return;
    }
    if (auto colon = line.find(':'); colon != std::string_view::npos)
        headers.emplace_back(lower_ascii(trim_ws(line.substr(0, colon))), std::string(trim_ws(line.substr(colon + 1))));
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    auto want = lower_ascii(name);
    for (const auto& [k, v] : headers)
        if (k == want) return v;
    return std::nullopt;
}

Transfer<HttpResponse> HttpClient::send(const HttpRequest& req) const { return perform(opts_, req, nullptr); }

Transfer<HttpResponse> HttpClient::get(std::string url, Headers headers) const {
    HttpRequest req;
    req.url = std::move(url);
    req.headers = std::move(headers);
    return send(req);
}

Transfer<HttpResponse> HttpClient::stream(const HttpRequest& req, const ChunkFn& on_data) const {
    return perform(opts_, req, &on_data);
}

Result<HttpClient> http_client() { return http_client(HttpClientOptions{}); }

Result<HttpClient> http_client(HttpClientOptions opts) {
    if (CURLcode rc = global_init(); rc != CURLE_OK)
        return fail(fmt::format("http client: {}", curl_easy_strerror(rc)));
    return HttpClient(std::move(opts));
}

AppError network_error(const TransferError& e) { return AppError::message(fmt::format("network: {}", e.text)); }

}  // namespace qlr
