#pragma once
// What every AI request shares: the AI client, the addresses to try for a base address,
// the request headers, the walk over those addresses and the error texts.

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/http.hpp"

namespace qlr::ai {

// Reads a key from the keychain: the trimmed key, or nothing.
using KeyReader = std::function<std::optional<std::string>(std::string_view account)>;

// The referrer address sent as "HTTP-Referer" (a setting).
std::string referrer();

HttpClientOptions ai_client_options();
// "Mozilla/5.0 (Quillora)", 15 s to connect, 120 s for the whole answer (the test build
// takes QUILLORA_AI_ANSWER_LIMIT_S in its place).
Result<HttpClient> ai_http_client();

std::string strip_trailing_slashes(std::string_view s);
// One or two base addresses to try, in order.
std::vector<std::string> endpoint_candidates(std::string_view base);

// The model id the body carries, or nothing for "the provider's default".
std::optional<std::string> model_for_body(std::string_view model);

// Headers of a chat request, in the order the services see them.
Headers chat_headers(bool stream, std::string_view key);
// The model list sends the key alone.
Headers auth_headers(std::string_view key);

// A request to an AI service, its answer capped for AI answers. The key travels as
// Authorization, which curl sends to no other host, port or scheme a redirect leads to.
HttpRequest ai_request(std::string method, std::string url, Headers headers, std::string body);

// A chat body: messages, temperature, the model by the model rule, and stream when asked.
nlohmann::json chat_body(nlohmann::json messages, double temperature, std::string_view model, bool stream);

// "LLM HTTP {}: {}" for an answer whose status is not a success.
std::string llm_http_error(long status, std::string_view body);

struct Delta {
    std::string content;
    std::string reasoning;
};
// Reads one element of `choices`: streamed chunks carry `delta`, whole answers `message`.
Delta parse_stream_delta(const nlohmann::json& choice);

// Keeps the route the local gateway reported ("x-routed-via") for its status.
void remember_routed_via(const Headers& headers);
std::optional<std::string> last_routed();

// Only AI key accounts may be read for an AI address, so the page can never send the
// GitHub or relay token to one; "bad key account: {}" otherwise.
Result<void> check_key_account(std::string_view account);
// Checks the account, then reads its key when the account is not empty.
Result<std::optional<std::string>> read_key(std::string_view account, const KeyReader& keys);

// A key goes over plain http only to this machine or its own networks (may_send_token):
// elsewhere anyone on the way could read it, so the request is refused before anything is
// sent, with kPlainHttpKeyText.
inline constexpr const char* kPlainHttpKeyText =
    "API 키는 암호화되지 않은 http로 이 기기나 사설망 밖의 주소에 보내지 않습니다 — https 주소를 쓰세요";
Result<void> check_key_address(std::string_view base, std::string_view key);

// Blanks out every copy of the key (8 bytes or more), in case a service echoes it in an
// error body.
std::string redact(std::string text, std::string_view key);
AppError redact(AppError e, std::string_view key);

// A success body as JSON, or "network: {}" when it is not JSON.
Result<nlohmann::json> decode_json_body(std::string_view body);

}  // namespace qlr::ai

namespace qlr::ai {

// Sends `make(candidate + path)` to each candidate of `base` in turn: a 404 moves on while
// another candidate remains, a success is answered, any other status ends with
// `llm_http_error`, a failed transfer with "network: {}". A base that is empty (or only
// slashes) is refused with `fallback` before any request.
Result<HttpResponse> walk_candidates(const HttpClient& client, std::string_view base, std::string_view path,
                                     const std::function<HttpRequest(std::string url)>& make,
                                     std::string_view fallback);

}  // namespace qlr::ai
