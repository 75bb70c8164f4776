#include "ai/transfers.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace qlr {
namespace {

}  // namespace

struct TransferSet::Item {
    Id id = 0;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    HttpRequest req;  // owns the body curl sends from
    HttpResponse resp;
    BodyFn on_body;
    bool stopped = false;
    char errbuf[CURL_ERROR_SIZE] = {0};

    ~Item() {
        if (easy) curl_easy_cleanup(easy);
        if (headers) curl_slist_free_all(headers);
    }
};

namespace {

size_t on_header(char* data, size_t size, size_t n, void* user) {
    take_header_line(static_cast<TransferSet::Item*>(user)->resp.headers, std::string_view(data, size * n));
    return size * n;
}

size_t on_write(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<TransferSet::Item*>(user);
    std::string_view piece(data, size * n);
    if (!t->on_body) {
        t->resp.body.append(piece);
        return piece.size();
    }
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &t->resp.status);
    if (!t->on_body(t->resp, piece)) {
        t->stopped = true;
        return 0;  // curl then ends with a write error, which is not reported
    }
    return piece.size();
}

}  // namespace

TransferSet::TransferSet(HttpClientOptions opts) : opts_(std::move(opts)) {
    static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (init == CURLE_OK) multi_ = curl_multi_init();
}

TransferSet::~TransferSet() {
    auto* m = static_cast<CURLM*>(multi_);
    for (auto& [id, item] : items_)
        if (m && item->easy) curl_multi_remove_handle(m, item->easy);
    items_.clear();
    if (m) curl_multi_cleanup(m);
}

TransferSet::Id TransferSet::add(HttpRequest req, BodyFn on_body) {
    auto item = std::make_unique<Item>();
    Id id = next_++;
    item->id = id;
    item->req = std::move(req);
    item->on_body = std::move(on_body);
    item->easy = curl_easy_init();
    CURL* c = item->easy;
    const HttpRequest& r = item->req;

    if (c) {
        curl_easy_setopt(c, CURLOPT_URL, r.url.c_str());
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, item->errbuf);
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, opts_.follow_redirects ? 1L : 0L);
        curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
        if (is_loopback_url(r.url)) curl_easy_setopt(c, CURLOPT_PROXY, "");
        curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
        auto timeout = r.timeout.value_or(opts_.timeout);
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
        if (opts_.connect_timeout)
            curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opts_.connect_timeout->count()));
        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(c, CURLOPT_HEADERDATA, item.get());
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, item.get());
        curl_easy_setopt(c, CURLOPT_PRIVATE, item.get());

        bool own_agent = false;
        for (const auto& [name, value] : r.headers) {
            if (lower_ascii(name) == "user-agent") own_agent = true;
            std::string line = value.empty() ? name + ";" : name + ": " + value;
            item->headers = curl_slist_append(item->headers, line.c_str());
        }
        if (item->headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, item->headers);
        if (!own_agent) curl_easy_setopt(c, CURLOPT_USERAGENT, opts_.user_agent.c_str());

        if (r.method == "GET") {
            curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
        } else if (r.method == "HEAD") {
            curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
        } else {
            if (r.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, r.method.c_str());
            curl_easy_setopt(c, CURLOPT_POST, 1L);
            curl_easy_setopt(c, CURLOPT_POSTFIELDS, r.body.data());
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
        }
        if (multi_) curl_multi_add_handle(static_cast<CURLM*>(multi_), c);
    }
    items_.emplace(id, std::move(item));
    return id;
}

void TransferSet::abandon(Id id) {
    auto it = items_.find(id);
    if (it == items_.end()) return;
    if (multi_ && it->second->easy) curl_multi_remove_handle(static_cast<CURLM*>(multi_), it->second->easy);
    items_.erase(it);
}

std::vector<TransferSet::Finished> TransferSet::collect() {
    std::vector<Finished> out;
    auto* m = static_cast<CURLM*>(multi_);
    // Handles that could not even be created end at once.
    for (auto it = items_.begin(); it != items_.end();) {
        if (!it->second->easy || !m) {
            out.push_back({it->first, std::unexpected(TransferError{"curl handle could not be created"})});
            it = items_.erase(it);
        } else {
            ++it;
        }
    }
    if (!m) return out;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        Item* item = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&item));
        if (!item) continue;
        CURLcode rc = msg->data.result;
        CURL* c = item->easy;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &item->resp.status);
        char* eff = nullptr;
        if (curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff) item->resp.url = eff;
        Finished done{item->id, {}};
        if (rc != CURLE_OK && !(item->stopped && rc == CURLE_WRITE_ERROR)) {
            std::string text = item->errbuf[0] ? std::string(item->errbuf) : std::string(curl_easy_strerror(rc));
            if (text != curl_easy_strerror(rc)) text = fmt::format("{}: {}", curl_easy_strerror(rc), text);
            done.result = std::unexpected(TransferError{std::move(text), rc == CURLE_OPERATION_TIMEDOUT});
        } else {
            done.result = std::move(item->resp);
        }
        curl_multi_remove_handle(m, c);
        items_.erase(item->id);
        out.push_back(std::move(done));
    }
    return out;
}

std::vector<TransferSet::Finished> TransferSet::poll(std::chrono::milliseconds wait) {
    auto* m = static_cast<CURLM*>(multi_);
    int still = 0;
    if (m) curl_multi_perform(m, &still);
    auto out = collect();
    if (!out.empty() || items_.empty() || !m) return out;
    curl_multi_poll(m, nullptr, 0, static_cast<int>(std::max<long long>(0, wait.count())), nullptr);
    curl_multi_perform(m, &still);
    return collect();
}

}  // namespace qlr
