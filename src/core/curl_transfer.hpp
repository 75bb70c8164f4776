#pragma once
// One libcurl easy transfer with the settings every client of the program shares: http and
// https only (redirects too), every encoding curl decodes, a cap on the decoded body, keyed
// requests kept on their first scheme, host and port, and one reading of the outcome. The
// general client, the AI transfer set and the relay client differ only in what they add.

#include <curl/curl.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/http.hpp"

namespace qlr {

// curl's one-time set-up, done once for the whole program.
CURLcode curl_library_init();

class CurlTransfer {
public:
    // Gets the body as it arrives, with the status and headers already in `head`;
    // answering false stops the transfer, which then ends without an error.
    using BodyFn = std::function<bool(const HttpResponse& head, std::string_view piece)>;
    // Told the status and headers of each answer once its head is complete (a redirect or an
    // interim answer is one too), before any of its body.
    using HeadFn = std::function<void(const HttpResponse& head)>;

    CurlTransfer();
    ~CurlTransfer();
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    // Sets the request up; false when curl could not make a handle.
    bool setup(const HttpRequest& req, const HttpClientOptions& opts, BodyFn on_body = {});
    CURL* handle() const { return curl_; }
    void on_head(HeadFn f) { on_head_ = std::move(f); }
    void mark_stopped() { stopped_ = true; }

    // The outcome once curl is done with `rc`. An error status whose body could not be read
    // whole (cut off, over the cap, timed out) is answered with an empty body and `body_cut`.
    Transfer<HttpResponse> finish(CURLcode rc);

private:
    static size_t on_header(char* data, size_t size, size_t n, void* user);
    static size_t on_write(char* data, size_t size, size_t n, void* user);
    static int on_prereq(void* user, char*, char*, int, int);

    CURL* curl_ = nullptr;
    curl_slist* headers_ = nullptr;
    char errbuf_[CURL_ERROR_SIZE] = {};
    HttpResponse resp_;
    BodyFn on_body_;
    HeadFn on_head_;
    std::size_t max_body_ = body_limit::kDefault;
    std::size_t taken_ = 0;
    bool over_cap_ = false;
    bool stopped_ = false;
    bool keyed_ = false;
    bool left_origin_ = false;
    std::string origin_;
};

// scheme://host:port of an address as curl reads it (host in lower case, default ports
// filled in); empty when curl cannot read it.
std::string url_origin(std::string_view url);

// The host of an address as curl would connect to it (numeric forms normalised); empty
// when curl cannot read it.
std::string url_host(std::string_view url);

}  // namespace qlr
