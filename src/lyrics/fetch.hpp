#pragma once
// Requests of the song lookups over the general client, with every body read capped so
// that no outside answer can fill the memory.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/http.hpp"

namespace qlr::song {

inline constexpr std::size_t kBodyCap = body_limit::kDefault;

// The desktop browser user agent that page scrapes and the Genius API send.
inline constexpr std::string_view kBrowserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/141.0.0.0 Safari/537.36";

// One request whose body may be at most `cap` bytes; a longer one fails as a transfer error.
Transfer<HttpResponse> fetch(const HttpClient& client, HttpRequest req, std::size_t cap = kBodyCap);
Transfer<HttpResponse> fetch_get(const HttpClient& client, std::string url, Headers headers = {},
                                 std::size_t cap = kBodyCap);

bool is_success(long status);

// The body as valid UTF-8 text (broken sequences replaced).
std::string body_text(const HttpResponse& resp);

// The body as network JSON; "network: {}" when it is not JSON.
Result<nlohmann::json> body_json(const HttpResponse& resp);

}  // namespace qlr::song
