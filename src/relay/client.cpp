/*
 * Runs one blocking libcurl transfer per call. send and stream both go through perform, which
 * copies the request into the core types, sets up a CurlTransfer, adds the silence limit, the
 * progress check and the token, and then runs it. A stream can be ended from two sides, by the
 * body consumer or by keep_going, and both are merged into one `stopped` flag.
 */
#include "relay/client.hpp"

#include <algorithm>

#include "core/curl_transfer.hpp"

namespace qlr::relay {
namespace {

// Shared between perform and the progress callback through a raw pointer; it lives on perform's
// stack, which outlasts the blocking transfer.
struct Watch {
    const std::function<bool()>* keep_going = nullptr;
    CurlTransfer* transfer = nullptr;
    bool stopped = false;
};

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* w = static_cast<Watch*>(user);
    if (!(*w->keep_going)()) {
        // Marks the transfer before returning nonzero, which makes curl abort, so that finish can
        // tell a wanted stop from a failed transfer.
        w->transfer->mark_stopped();
        w->stopped = true;
        return 1;
    }
    return 0;
}

Transfer<HttpResponse> perform(const ClientOptions& opts, const Request& req, const Client::ChunkFn* on_data,
                               const std::function<bool()>* keep_going, const Client::HeadFn* on_head, bool& stopped) {
    HttpRequest r;
    r.method = req.method;
    r.url = req.url;
    r.headers = req.headers;
    r.body = req.body;
    r.max_body = req.max_body;
    // The token is curl's own bearer credential, which curl itself keeps from any other
    // host, port or scheme a redirect leads to; so a relay behind a redirect still answers.
    r.keyed = false;
    HttpClientOptions o;
    o.user_agent = opts.user_agent;
    o.connect_timeout = opts.connect_timeout;
    o.timeout = opts.total_timeout;

    CurlTransfer t;
    CurlTransfer::BodyFn body;
    bool consumer_stopped = false;
    if (on_data)
        body = [&](const HttpResponse& head, std::string_view piece) {
            if ((*on_data)(head.status, piece)) return true;
            consumer_stopped = true;
            return false;
        };
    if (!t.setup(r, o, std::move(body))) return std::unexpected(TransferError{"curl handle could not be created"});
    // The inner test matters because stream's default on_head is an empty function, and calling
    // that would throw.
    if (on_head && *on_head) t.on_head([on_head](const HttpResponse& head) { (*on_head)(head.status); });
    CURL* c = t.handle();
    // Rounded up to whole seconds, as curl takes no less: 1500 ms gives 2. At least 1, because 0
    // would switch the check off. Together with the limit of 1 byte per second this ends a
    // transfer that stays silent that long.
    const long silent_s = std::max<long>(1, static_cast<long>((opts.read_timeout.count() + 999) / 1000));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, silent_s);
    Watch watch{keep_going, &t};
    if (keep_going && *keep_going) {
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &watch);
        // Curl calls the progress function only when NOPROGRESS is off, and it is on by default.
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    }
    if (!req.bearer.empty()) {
        // Handed to curl as credentials, which it keeps out of its debug output.
        curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_BEARER);
        curl_easy_setopt(c, CURLOPT_XOAUTH2_BEARER, req.bearer.c_str());
    }
    auto out = t.finish(curl_easy_perform(c));
    stopped = consumer_stopped || watch.stopped;
    return out;
}

}  // namespace

std::expected<void, std::string> client_library_ready() {
    if (CURLcode rc = curl_library_init(); rc != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(rc)));
    return {};
}

Transfer<HttpResponse> Client::send(const Request& req) const {
    // Required by perform but not read: without a consumer or keep_going nothing can set it.
    bool stopped = false;
    return perform(opts_, req, nullptr, nullptr, nullptr, stopped);
}

Transfer<Client::Streamed> Client::stream(const Request& req, const ChunkFn& on_data,
                                          const std::function<bool()>& keep_going, const HeadFn& on_head) const {
    bool stopped = false;
    auto r = perform(opts_, req, &on_data, &keep_going, &on_head, stopped);
    if (!r) return std::unexpected(std::move(r.error()));
    return Streamed{r->status, stopped};
}

}  // namespace qlr::relay
