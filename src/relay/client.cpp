#include "relay/client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace qlr::relay {
namespace {

CURLcode global_init() {
    static CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    return code;
}

struct Transferring {
    HttpResponse resp;
    const Client::ChunkFn* on_data = nullptr;
    const std::function<bool()>* keep_going = nullptr;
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
            return 0;
        }
        return size * n;
    }
    t->resp.body.append(data, size * n);
    return size * n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transferring*>(user);
    if (t->keep_going && *t->keep_going && !(*t->keep_going)()) {
        t->stopped = true;
        return 1;
    }
    return 0;
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

Transfer<HttpResponse> perform(const ClientOptions& opts, const Request& req, const Client::ChunkFn* on_data,
                               const std::function<bool()>* keep_going, bool& stopped) {
    if (global_init() != CURLE_OK) return std::unexpected(TransferError{"curl could not be initialised"});
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return std::unexpected(TransferError{"curl handle could not be created"});
    CURL* c = curl.get();
    Transferring t;
    t.on_data = on_data;
    t.keep_going = keep_going;
    t.curl = c;
    char errbuf[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opts.connect_timeout.count()));
    // No overall limit: a silent relay is what ends a transfer.
    const long silent_s = std::max<long>(1, static_cast<long>((opts.read_timeout.count() + 999) / 1000));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, silent_s);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    if (keep_going && *keep_going) {
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    }
    if (!req.bearer.empty()) {
        curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_BEARER);
        curl_easy_setopt(c, CURLOPT_XOAUTH2_BEARER, req.bearer.c_str());
    }
    std::unique_ptr<curl_slist, SlistDeleter> list;
    for (const auto& [name, value] : req.headers) {
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        list.reset(curl_slist_append(list.release(), line.c_str()));
    }
    if (list) curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    if (!opts.user_agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, opts.user_agent.c_str());

    if (req.method == "GET") {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else {
        if (req.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    }

    CURLcode rc = curl_easy_perform(c);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &t.resp.status);
    stopped = t.stopped;
    if (rc != CURLE_OK && !(t.stopped && (rc == CURLE_WRITE_ERROR || rc == CURLE_ABORTED_BY_CALLBACK))) {
        std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
        if (text != curl_easy_strerror(rc)) text = fmt::format("{}: {}", curl_easy_strerror(rc), text);
        return std::unexpected(TransferError{std::move(text), rc == CURLE_OPERATION_TIMEDOUT});
    }
    return std::move(t.resp);
}

}  // namespace

std::expected<void, std::string> client_library_ready() {
    if (CURLcode rc = global_init(); rc != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(rc)));
    return {};
}

Transfer<HttpResponse> Client::send(const Request& req) const {
    bool stopped = false;
    return perform(opts_, req, nullptr, nullptr, stopped);
}

Transfer<Client::Streamed> Client::stream(const Request& req, const ChunkFn& on_data,
                                          const std::function<bool()>& keep_going) const {
    bool stopped = false;
    auto r = perform(opts_, req, &on_data, &keep_going, stopped);
    if (!r) return std::unexpected(std::move(r.error()));
    return Streamed{r->status, stopped};
}

}  // namespace qlr::relay
