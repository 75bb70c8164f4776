/*
 * Runs each request as one blocking libcurl transfer and answers either the response or a transfer
 * error. get builds a request for send; send and stream both end in perform, differing only in
 * whether body pieces go to a callback. The http_client factories initialise the curl library
 * before handing out a client, which keeps nothing but its options between calls.
 */
#include "core/http.hpp"

#include "core/curl_transfer.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace qlr {
namespace {

std::string_view trim_ws(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

Transfer<HttpResponse> perform(const HttpClientOptions& opts, const HttpRequest& req,
                               const HttpClient::ChunkFn* on_data) {
    CurlTransfer t;
    // Stays empty for send. For stream it borrows the caller's callback by pointer, which holds
    // because curl_easy_perform returns only once the transfer is over.
    CurlTransfer::BodyFn body;
    if (on_data)
        body = [on_data](const HttpResponse& head, std::string_view piece) { return (*on_data)(head.status, piece); };
    if (!t.setup(req, opts, std::move(body))) return std::unexpected(TransferError{"curl handle could not be created"});
    return t.finish(curl_easy_perform(t.handle()));
}

}  // namespace

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    // Taking unsigned char keeps bytes above 127 from reaching std::tolower as negative values,
    // which would be undefined.
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

bool is_loopback_url(std::string_view url) {
    auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return false;
    std::string_view host = url.substr(scheme + 3);
    // Path, query and fragment go first, so an '@' inside them is not mistaken for the end of the
    // user info.
    host = host.substr(0, host.find_first_of("/?#"));
    if (auto at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
    // Handled before the port is cut, since an IPv6 host contains colons itself. Without a closing
    // bracket, npos + 1 wraps to 0 and the empty result does not match.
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
    // The first colon splits, so "Host: a:80" gives "host" and "a:80". A line without one, such as
    // the blank line ending the headers, adds nothing.
    if (auto colon = line.find(':'); colon != std::string_view::npos)
        headers.emplace_back(lower_ascii(trim_ws(line.substr(0, colon))), std::string(trim_ws(line.substr(colon + 1))));
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    auto want = lower_ascii(name);
    // Stored names are already lower case; of repeated headers, the first to arrive wins.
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
    if (CURLcode rc = curl_library_init(); rc != CURLE_OK)
        return fail(fmt::format("http client: {}", curl_easy_strerror(rc)));
    return HttpClient(std::move(opts));
}

AppError network_error(const TransferError& e) { return AppError::message(fmt::format("network: {}", e.text)); }

}  // namespace qlr
