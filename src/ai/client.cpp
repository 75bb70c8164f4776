/*
 * Holds the steps that requests to an AI service share. The key is read and checked against the
 * base address first; walk_candidates then builds and sends a request for one address after the
 * other and turns a bad status or a failed transfer into an error. A good body goes on to
 * decode_json_body, and an element of its `choices` to parse_stream_delta. The only state that
 * changes between calls is the last reported route, kept under a mutex. Blanking the key out of
 * errors is left to the callers, through redact.
 */
#include "ai/client.hpp"

#include <fmt/format.h>

#include <chrono>
#include <mutex>
#ifdef QUILLORA_TEST_HOOKS
#include <cstdlib>
#endif

#include "core/http_status.hpp"
#include "ai/utf8.hpp"
#include "core/endpoints.hpp"
#include "core/key_hosts.hpp"
#include "core/text.hpp"

namespace qlr::ai {

namespace {
// Guards g_last_routed. last_routed returns a copy made under the lock, so a later write cannot
// change what a caller holds.
std::mutex g_routed_mutex;
std::optional<std::string> g_last_routed;

// Folds only `s`, so `lower` must already be in lower case: "Empty" matches "empty", but "empty"
// does not match "EMPTY".
bool ascii_lower_equals(std::string_view s, std::string_view lower) {
    if (s.size() != lower.size()) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

// The whole-answer limit. The test build may shorten it (QUILLORA_AI_ANSWER_LIMIT_S, whole
// seconds) so a check of a stream that hangs need not wait two minutes; read once.
std::chrono::milliseconds answer_limit() {
    constexpr std::chrono::milliseconds kLimit = std::chrono::seconds(120);
#ifdef QUILLORA_TEST_HOOKS
    static const std::chrono::milliseconds limit = [&] {
        const char* v = std::getenv("QUILLORA_AI_ANSWER_LIMIT_S");
        if (!v || !*v) return kLimit;
        char* end = nullptr;
        const long s = std::strtol(v, &end, 10);
        // Takes a whole number from 1 to 3600: "5" gives 5 seconds, while "5x", "0" and "4000"
        // fall back to the 120 seconds.
        return *end == '\0' && s > 0 && s <= 3600 ? std::chrono::milliseconds(std::chrono::seconds(s)) : kLimit;
    }();
    return limit;
#else
    return kLimit;
#endif
}

// The result points into `obj` and is good only while that value lives unchanged. Null stands for
// a missing member, a member that is no string, and an `obj` that is no object.
const nlohmann::json* text_member(const nlohmann::json& obj, const char* name) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(name);
    return it != obj.end() && it->is_string() ? &*it : nullptr;
}

// The `message` of an {"error": {"message": "..."}} object.
const nlohmann::json* error_message(const nlohmann::json& v) {
    if (!v.is_object()) return nullptr;
    auto it = v.find("error");
    if (it == v.end() || !it->is_object()) return nullptr;
    return text_member(*it, "message");
}
}  // namespace

std::string referrer() { return endpoint("ai-referrer", "https://quillora.app"); }

HttpClientOptions ai_client_options() {
    HttpClientOptions o;
    o.user_agent = "Mozilla/5.0 (Quillora)";
    o.timeout = answer_limit();
    o.connect_timeout = std::chrono::seconds(15);
    o.follow_redirects = true;
    return o;
}

Result<HttpClient> ai_http_client() { return http_client(ai_client_options()); }

std::string strip_trailing_slashes(std::string_view s) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return std::string(s);
}

std::vector<std::string> endpoint_candidates(std::string_view base) {
    std::string b = strip_trailing_slashes(base);
    if (b.size() > 2 && b.ends_with("/v1")) return {b};
    return {b, b + "/v1"};
}

std::optional<std::string> model_for_body(std::string_view model) {
    std::string_view m = trim_unicode(model);
    // A blank name and the word "empty" in any letter case both mean that the body names no model.
    if (m.empty() || ascii_lower_equals(m, "empty")) return std::nullopt;
    return std::string(m);
}

Headers chat_headers(bool stream, std::string_view key) {
    Headers h;
    h.emplace_back("Content-Type", "application/json");
    if (stream) h.emplace_back("Accept", "text/event-stream");
    h.emplace_back("HTTP-Referer", referrer());
    h.emplace_back("X-Title", "Quillora");
    // Without a key the header is left out altogether, rather than sent as "Bearer" with nothing
    // behind it.
    if (!key.empty()) h.emplace_back("Authorization", fmt::format("Bearer {}", key));
    return h;
}

Headers auth_headers(std::string_view key) {
    Headers h;
    if (!key.empty()) h.emplace_back("Authorization", fmt::format("Bearer {}", key));
    return h;
}

HttpRequest ai_request(std::string method, std::string url, Headers headers, std::string body) {
    HttpRequest req{std::move(method), std::move(url), std::move(headers), std::move(body), {}};
    req.max_body = body_limit::kAiAnswer;
    return req;
}

nlohmann::json chat_body(nlohmann::json messages, double temperature, std::string_view model, bool stream) {
    nlohmann::json body = nlohmann::json::object();
    body["messages"] = std::move(messages);
    body["temperature"] = temperature;
    if (auto m = model_for_body(model)) body["model"] = *m;
    if (stream) body["stream"] = true;
    return body;
}

std::string llm_http_error(long status, std::string_view body) {
    std::string message;
    // Parses without exceptions, since an error body may well be HTML or plain text; its first 240
    // characters then become the message. `m` points into `j`, so `j` must live until the message
    // is copied.
    auto j = nlohmann::json::parse(body, nullptr, false);
    const nlohmann::json* m = nullptr;
    if (!j.is_discarded()) {
        m = error_message(j);
        // Some Google services answer a list holding the error object.
        if (!m && j.is_array() && !j.empty()) m = error_message(j.front());
    }
    message = m ? m->get<std::string>() : first_chars(body, 240);
    return fmt::format("LLM HTTP {}: {}", status_line(status), message);
}

Delta parse_stream_delta(const nlohmann::json& choice) {
    Delta d;
    if (!choice.is_object()) return d;
    auto it = choice.find("delta");
    // `message` is tried only when `delta` is absent. A `delta` that is null or otherwise no
    // object gives an empty Delta, even if a `message` stands beside it.
    if (it == choice.end()) it = choice.find("message");
    if (it == choice.end() || !it->is_object()) return d;
    if (auto* c = text_member(*it, "content")) d.content = c->get<std::string>();
    // `reasoning_content` wins when both names hold a string; a null or missing one falls through
    // to `reasoning`.
    if (auto* r = text_member(*it, "reasoning_content"))
        d.reasoning = r->get<std::string>();
    else if (auto* r2 = text_member(*it, "reasoning"))
        d.reasoning = r2->get<std::string>();
    return d;
}

// The first header of this name decides, in any letter case. When it is missing, or its value
// holds a byte other than a tab or 32 to 126, the route remembered earlier stays in place.
void remember_routed_via(const Headers& headers) {
    const std::string* value = nullptr;
    for (const auto& [name, v] : headers)
        if (ascii_lower_equals(name, "x-routed-via")) {
            value = &v;
            break;
        }
    if (!value) return;
    for (unsigned char c : *value)
        if (c != '\t' && (c < 32 || c > 126)) return;
    std::lock_guard lock(g_routed_mutex);
    g_last_routed = *value;
}

std::optional<std::string> last_routed() {
    std::lock_guard lock(g_routed_mutex);
    return g_last_routed;
}

Result<void> check_key_account(std::string_view account) {
    if (account.empty() || account == "openrouter" || account.starts_with("aiprov:")) return {};
    return fail(fmt::format("bad key account: {}", account));
}

Result<std::optional<std::string>> read_key(std::string_view account, const KeyReader& keys) {
    // Comes before the call to the reader, so a refused account name never reaches it.
    QLR_CHECK(check_key_account(account));
    if (account.empty() || !keys) return std::optional<std::string>{};
    auto key = keys(account);
    // An empty key counts as no key, so callers can rely on the optional alone to tell whether
    // there is one.
    if (key && key->empty()) key.reset();
    return key;
}

Result<void> check_key_address(std::string_view base, std::string_view key) {
    // Without a key there is nothing to protect, so any address passes, plain http included.
    if (key.empty() || may_send_token(trim_unicode(base))) return {};
    return fail(kPlainHttpKeyText);
}

std::string redact(std::string text, std::string_view key) {
    // Too short to be a real key; blanking it would only mangle the words around it.
    if (key.size() < 8) return text;
    // The search goes on behind the three stars just written, so they are not scanned again. With
    // the key "abcdefgh", "k=abcdefgh." becomes "k=***.".
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 3))
        text.replace(at, key.size(), "***");
    return text;
}

AppError redact(AppError e, std::string_view key) {
    e.text = redact(std::move(e.text), key);
    return e;
}

Result<nlohmann::json> decode_json_body(std::string_view body) {
    auto j = nlohmann::json::parse(body, nullptr, false);
    // A body that does not parse is reported as a network error, the same kind as a failed
    // transfer.
    if (j.is_discarded())
        return std::unexpected(network_error(TransferError{"error decoding response body: not valid JSON"}));
    return j;
}

}  // namespace qlr::ai

namespace qlr::ai {

Result<HttpResponse> walk_candidates(const HttpClient& client, std::string_view base, std::string_view path,
                                     const std::function<HttpRequest(std::string url)>& make,
                                     std::string_view fallback) {
    // An empty base would otherwise yield the candidates "" and "/v1", which name no host.
    if (strip_trailing_slashes(base).empty()) return fail(std::string(fallback));
    auto candidates = endpoint_candidates(base);
    for (size_t i = 0; i < candidates.size(); ++i) {
        auto sent = client.send(make(strip_trailing_slashes(candidates[i]) + std::string(path)));
        // A failed transfer ends the walk at once; the next candidate is on the same host, so only
        // its path would differ.
        if (!sent) return std::unexpected(network_error(sent.error()));
        long status = sent->status;
        if (status == 404 && i + 1 < candidates.size()) continue;
        if (status >= 200 && status <= 299) return std::move(*sent);
        return fail(llm_http_error(status, sent->body));
    }
    return fail(std::string(fallback));
}

}  // namespace qlr::ai
