/*
 * Sends requests with a body cap and decodes the answers; a completed transfer may still carry an
 * error status, which callers test with is_success.
 */
#include "lyrics/fetch.hpp"

#include "lyrics/unicode.hpp"

namespace qlr::song {

Transfer<HttpResponse> fetch(const HttpClient& client, HttpRequest req, std::size_t cap) {
    req.max_body = cap;
    return client.send(req);
}

Transfer<HttpResponse> fetch_get(const HttpClient& client, std::string url, Headers headers, std::size_t cap) {
    HttpRequest req;
    req.url = std::move(url);
    req.headers = std::move(headers);
    return fetch(client, std::move(req), cap);
}

bool is_success(long status) { return status >= 200 && status <= 299; }

std::string body_text(const HttpResponse& resp) { return utf8_lossy(resp.body); }

Result<nlohmann::json> body_json(const HttpResponse& resp) {
    // With exceptions off, bad input comes back as discarded. Broken UTF-8 is replaced first, as
    // the parser would reject it.
    auto j = nlohmann::json::parse(utf8_lossy(resp.body), nullptr, false);
    if (j.is_discarded()) return std::unexpected(network_error({"error decoding response body: not valid JSON"}));
    return j;
}

}  // namespace qlr::song
