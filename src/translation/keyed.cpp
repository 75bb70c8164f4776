/*
 * Translates text into Korean through services that take the user's key, one blocking request
 * after another. translate_line_batches sends the non-blank lines in groups and puts each answer
 * back at its line's index, so the line count is that of the input. translate_chunks_in_turn sends
 * larger pieces and leaves the joining to join_chunk_translations. Both check their settings
 * before the first request, pass each request through answer_of, which checks the address before a
 * key is sent, and run errors through without_secrets before returning them. The first failure
 * ends the whole call, and translations already received are dropped.
 */
#include "translation/keyed.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <vector>

#include "core/http_status.hpp"
#include "ai/utf8.hpp"
#include "core/endpoints.hpp"
#include "core/key_hosts.hpp"
#include "core/text.hpp"
#include "translation/aws_sigv4.hpp"
#include "translation/chunks.hpp"

namespace qlr::translation {

using nlohmann::json;

namespace {

std::string strip_slashes(std::string_view s) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return std::string(s);
}

// A missing reader, a missing key and a key of blanks only all come back as nothing, so callers
// need one test for "not set". Trimming also keeps a pasted line break out of the request headers.
std::optional<std::string> read_key(const KeyedEnv& env, std::string_view account) {
    if (!env.keys) return std::nullopt;
    auto key = env.keys(account);
    if (key) {
        std::string trimmed(trim_unicode(*key));
        if (trimmed.empty()) return std::nullopt;
        return trimmed;
    }
    return key;
}

// Takes a list of pairs and not a map because order matters and a name may repeat: DeepL gets one
// "text" field per line, as in "text=a&text=b".
std::string form(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    for (const auto& [k, v] : pairs) {
        if (!out.empty()) out += '&';
        out += percent_encode_component(k);
        out += '=';
        out += percent_encode_component(v);
    }
    return out;
}

// Region names go into a host name or a header: letters, digits, "-" and "_" only.
bool plain_region(std::string_view r) {
    for (char c : r)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    return true;
}

// A line of a line-batch answer must stay one line, so later lines keep their place.
std::string one_line(std::string s) {
    // For "a\r\nb" the "\r" is dropped and the "\n" becomes a space, giving "a b". A "\r" not
    // followed by "\n" is kept.
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
        out += s[i] == '\n' ? ' ' : s[i];
    }
    return out;
}

}  // namespace

// The refusal starts with the service's name, so the user can tell which setting it concerns.
Result<void> check_keyed_address(std::string_view url, std::string_view service) {
    if (may_send_token(url)) return {};
    return fail(fmt::format("{}: {}", service, kPlainHttpKeyText));
}

namespace {

// Every request of this file and its answer: a keyed one is sent only where
// check_keyed_address allows; a failed transfer or a success body that is
// not JSON is "network: {}", another status the service's HTTP message. The keys travel in
// the services' own headers and bodies, so no redirect away from the service is followed.
Result<json> answer_of(const HttpClient& client, HttpRequest req, std::string_view service, bool keyed = true) {
    // Has to come before the send, since the key is already in the request's headers or body. Only
    // a request without a key skips it, as for a LibreTranslate instance used without one.
    if (keyed) QLR_CHECK(check_keyed_address(req.url, service));
    req.keyed = keyed;
    req.max_body = body_limit::kTranslation;
    const Transfer<HttpResponse> sent = client.send(req);
    if (!sent) return std::unexpected(network_error(sent.error()));
    if (sent->status < 200 || sent->status > 299)
        return fail(fmt::format("{} HTTP {}: {}", service, status_line(sent->status), first_chars(sent->body, 200)));
    // Parsing without exceptions gives a discarded value for bad JSON, turned into an error on the
    // next step.
    auto j = json::parse(sent->body, nullptr, false);
    if (j.is_discarded())
        return std::unexpected(network_error(TransferError{"error decoding response body: not valid JSON"}));
    return j;
}

// Absent, of another type and truly empty all look the same to the caller: an empty string. Code
// that must tell them apart has to look at the object itself, as papago_chunk does.
std::string text_at(const json& obj, const char* name) {
    if (!obj.is_object()) return {};
    auto it = obj.find(name);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A success passes through untouched; an error has each secret redacted in turn. Papago and Amazon
// need two passes, as both halves of their key pair are listed.
template <class T>
Result<T> without_secrets(Result<T> r, std::initializer_list<std::string_view> secrets) {
    if (r) return r;
    AppError e = std::move(r).error();
    for (auto s : secrets) e = ai::redact(std::move(e), s);
    return std::unexpected(std::move(e));
}

// ---- line batches ----

struct Batch {
    std::string service;  // as the HTTP message names it
    std::size_t size;
};

Result<std::vector<std::string>> deepl_batch(const HttpClient& client, const KeyedEnv& env, const std::string& key,
                                             const std::vector<std::string_view>& lines) {
    // The key itself picks the host: one ending in ":fx", such as "abc:fx", goes to the free host,
    // any other to the paid one.
    const bool free_key = key.size() > 2 && key.ends_with(":fx");
    std::vector<std::pair<std::string, std::string>> pairs{{"target_lang", "KO"}};
    for (auto l : lines) pairs.emplace_back("text", std::string(l));
    HttpRequest req{"POST",
                    strip_slashes(free_key ? env.hosts.deepl_free : env.hosts.deepl_paid) + "/v2/translate",
                    {{"Authorization", fmt::format("DeepL-Auth-Key {}", key)},
                     {"Content-Type", "application/x-www-form-urlencoded"}},
                    form(pairs),
                    {}};
    QLR_TRY(json answer, answer_of(client, req, "DeepL"));
    // The presence test must come before the brackets, which on a non-const json object would add
    // a missing name as null.
    if (!answer.is_object() || !answer.contains("translations") || !answer["translations"].is_array())
        return fail("DeepL: unexpected response");
    std::vector<std::string> out;
    // An item without text still adds an empty string, so the items after it stay matched to their
    // lines.
    for (const auto& item : answer["translations"]) out.push_back(text_at(item, "text"));
    return out;
}

Result<std::vector<std::string>> microsoft_batch(const HttpClient& client, const KeyedEnv& env, const std::string& key,
                                                 const std::string& region, const std::vector<std::string_view>& lines) {
    json body = json::array();
    // Gives one object per line, [{"Text":"a"},{"Text":"b"}], and the answer is read back in the
    // same order.
    for (auto l : lines) body.push_back({{"Text", std::string(l)}});
    HttpRequest req{"POST", strip_slashes(env.hosts.microsoft) + "/translate?api-version=3.0&to=ko",
                    {{"Ocp-Apim-Subscription-Key", key}, {"Content-Type", "application/json"}}, body.dump(), {}};
    // The region is optional here, and the header is left out rather than sent empty.
    if (!region.empty()) req.headers.emplace_back("Ocp-Apim-Subscription-Region", region);
    QLR_TRY(json answer, answer_of(client, req, "Microsoft"));
    if (!answer.is_array()) return fail("Microsoft: unexpected response");
    std::vector<std::string> out;
    for (const auto& item : answer) {
        // The text is taken from the first entry of the item's "translations". The string is added
        // even when nothing was found, to keep later answers at their lines.
        std::string t;
        if (item.is_object())
            if (auto tr = item.find("translations"); tr != item.end() && tr->is_array() && !tr->empty())
                t = text_at(tr->front(), "text");
        out.push_back(std::move(t));
    }
    return out;
}

Result<std::vector<std::string>> google_cloud_batch(const HttpClient& client, const KeyedEnv& env,
                                                    const std::string& key, const std::vector<std::string_view>& lines) {
    json q = json::array();
    for (auto l : lines) q.push_back(std::string(l));
    // The format "text" asks for plain text, so characters such as "&" are not handled as HTML.
    json body = {{"format", "text"}, {"q", q}, {"target", "ko"}};
    // The key travels in a header, never in the address.
    HttpRequest req{"POST", strip_slashes(env.hosts.google_cloud) + "/language/translate/v2",
                    {{"X-Goog-Api-Key", key}, {"Content-Type", "application/json"}}, body.dump(), {}};
    QLR_TRY(json answer, answer_of(client, req, "Google Cloud"));
    // Points into answer instead of copying the array, so it is valid only while answer lives. It
    // stays null unless data.translations is an array, which separates a wrong shape from an empty
    // list.
    const json* list = nullptr;
    if (answer.is_object())
        if (auto d = answer.find("data"); d != answer.end() && d->is_object())
            if (auto t = d->find("translations"); t != d->end() && t->is_array()) list = &*t;
    if (!list) return fail("Google Cloud: unexpected response");
    std::vector<std::string> out;
    for (const auto& item : *list) out.push_back(text_at(item, "translatedText"));
    return out;
}

// ---- chunks ----

Result<std::string> libre_chunk(const HttpClient& client, const std::string& instance,
                                const std::optional<std::string>& key, const std::string& chunk) {
    json body = {{"format", "text"}, {"q", chunk}, {"source", "auto"}, {"target", "ko"}};
    // The key goes into the body only if there is one, and the same condition makes answer_of
    // check the address. An instance without a key is therefore reachable at addresses where a key
    // would be refused.
    if (key) body["api_key"] = *key;
    HttpRequest req{"POST", instance + "/translate", {{"Content-Type", "application/json"}}, body.dump(), {}};
    QLR_TRY(json answer, answer_of(client, req, "LibreTranslate", key.has_value()));
    return text_at(answer, "translatedText");
}

// Takes two requests per chunk, because the translation call names its source language: the first
// detects it, the second translates. A failed detection fails the chunk, and its error says
// "Papago detect".
Result<std::string> papago_chunk(const HttpClient& client, const KeyedEnv& env, const std::string& id,
                                 const std::string& secret, const std::string& chunk) {
    const Headers headers{{"X-NCP-APIGW-API-KEY-ID", id},
                          {"X-NCP-APIGW-API-KEY", secret},
                          {"Content-Type", "application/x-www-form-urlencoded"}};
    const std::string base = strip_slashes(env.hosts.papago);
    HttpRequest detect{"POST", base + "/langs/v1/dect", headers, form({{"query", chunk}}), {}};
    QLR_TRY(json found, answer_of(client, detect, "Papago detect"));
    std::string source = text_at(found, "langCode");
    // Only a missing or non-string langCode falls back to English. The field is looked at again
    // because text_at returns the same empty string for a missing field and an empty one.
    if (!found.is_object() || !found.contains("langCode") || !found["langCode"].is_string()) source = "en";
    // Text that is already Korean, or whose language was not recognised, is returned unchanged and
    // the second request is saved.
    if (source == "ko" || source == "unk") return chunk;
    HttpRequest tr{"POST", base + "/nmt/v1/translation", headers,
                   form({{"source", source}, {"target", "ko"}, {"text", chunk}}), {}};
    QLR_TRY(json answer, answer_of(client, tr, "Papago"));
    if (answer.is_object())
        if (auto m = answer.find("message"); m != answer.end() && m->is_object())
            if (auto r = m->find("result"); r != m->end()) return text_at(*r, "translatedText");
    // A success answer without message.result gives an empty translation, not an error.
    return std::string();
}

// Keeps a port if there is one. The result goes into the AWS signature, which covers the Host
// header, so it has to match the host the request is really sent to.
std::string authority_of(std::string_view url) {
    if (auto scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
    if (auto slash = url.find('/'); slash != std::string_view::npos) url = url.substr(0, slash);
    return std::string(url);
}

std::string amazon_base(const std::string& tmpl, const std::string& region) {
    std::string out = tmpl;
    // The 8 is the length of "{region}". The search resumes after the inserted name, so inserted
    // text is never scanned again. With "us-east-1", "translate.{region}" becomes
    // "translate.us-east-1".
    for (auto at = out.find("{region}"); at != std::string::npos; at = out.find("{region}", at + region.size()))
        out.replace(at, 8, region);
    return strip_slashes(out);
}

Result<std::string> amazon_chunk(const HttpClient& client, const std::string& base, const std::string& access,
                                 const std::string& secret, const std::string& region, std::int64_t now,
                                 const std::string& chunk) {
    // Serialised once, and the same string is signed and sent. The signature includes a hash of
    // the body, so a body changed after signing would be rejected.
    const std::string body = json{{"SourceLanguageCode", "auto"}, {"TargetLanguageCode", "ko"}, {"Text", chunk}}.dump();
    const std::string host = authority_of(base);
    HttpRequest req{"POST",
                    base + "/",
                    {{"Content-Type", std::string(kAmzContentType)},
                     {"X-Amz-Target", std::string(kAmzTarget)},
                     {"X-Amz-Date", amz_date(utc_fields_from_unix(now))},
                     {"Authorization", sign_aws_v4(host, body, access, secret, region, now)}},
                    body,
                    {}};
    QLR_TRY(json answer, answer_of(client, req, "Amazon Translate"));
    return text_at(answer, "TranslatedText");
}

}  // namespace

KeyedHosts default_keyed_hosts() {
    // Matched to the fields of KeyedHosts by position. The Amazon entry is a template whose
    // "{region}" is filled in by amazon_base.
    return {endpoint("deepl-free", "https://api-free.deepl.com"),
            endpoint("deepl", "https://api.deepl.com"),
            endpoint("microsoft-translator", "https://api.cognitive.microsofttranslator.com"),
            endpoint("google-cloud-translation", "https://translation.googleapis.com"),
            endpoint("papago", "https://naveropenapi.apigw.ntruss.com"),
            endpoint("amazon-translate", "https://translate.{region}.amazonaws.com")};
}

// Splits at the first colon only, so "id:se:cret" gives "id" and "se:cret". Both halves are
// trimmed, and if either is then empty the caller's refusal text is returned.
Result<std::pair<std::string, std::string>> split_key_pair(std::string_view key, std::string_view refusal) {
    auto colon = key.find(':');
    if (colon == std::string_view::npos) return fail(std::string(refusal));
    std::string a(trim_unicode(key.substr(0, colon)));
    std::string b(trim_unicode(key.substr(colon + 1)));
    if (a.empty() || b.empty()) return fail(std::string(refusal));
    return std::pair{std::move(a), std::move(b)};
}

// A missing or blank region is reported as not set, one with other characters as not valid. The
// result becomes part of the host name, so this must run before amazon_base.
Result<std::string> require_aws_region(const std::optional<std::string>& region) {
    std::string r = region ? std::string(trim_unicode(*region)) : std::string();
    if (r.empty()) return fail("Amazon Translate region not set (Settings ▸ Media, e.g. us-east-1)");
    if (!plain_region(r)) return fail("Amazon Translate region is not valid (Settings ▸ Media, e.g. us-east-1)");
    return r;
}

// Any provider other than "deepl" and "microsoft" is handled as Google Cloud, both in the messages
// and in the requests.
Result<std::string> translate_line_batches(const HttpClient& client, std::string_view provider, std::string_view text,
                                           const TranslateOptions& options, const KeyedEnv& env) {
    std::optional<std::string> key = read_key(env, provider);
    if (!key) {
        if (provider == "deepl") return fail("DeepL API key not set (Settings ▸ Media)");
        if (provider == "microsoft") return fail("Microsoft Translator key not set (Settings ▸ Media)");
        return fail("Google Cloud Translation key not set (Settings ▸ Media)");
    }
    std::string region;
    if (provider == "microsoft" && options.region) {
        // A blank region stays empty, passes the check and means that no region header is sent.
        region = std::string(trim_unicode(*options.region));
        if (!plain_region(region)) return fail("Microsoft Translator region is not valid (Settings ▸ Media)");
    }
    const auto lines = split_lines(text);
    std::vector<std::string> result(lines.size());
    std::vector<std::size_t> todo;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (!trim_unicode(lines[i]).empty()) todo.push_back(i);
    // With DeepL, 95 non-blank lines go out as batches of 40, 40 and 15; the other two services
    // would take them in one.
    const std::size_t batch = provider == "deepl" ? 40 : 100;

    // Wrapped in a lambda so that each of its exits, early failures included, passes through the
    // redaction below.
    auto run = [&]() -> Result<std::string> {
        for (std::size_t start = 0; start < todo.size(); start += batch) {
            std::vector<std::string_view> part;
            for (std::size_t j = start; j < todo.size() && j < start + batch; ++j) part.push_back(lines[todo[j]]);
            Result<std::vector<std::string>> got =
                provider == "deepl"       ? deepl_batch(client, env, *key, part)
                : provider == "microsoft" ? microsoft_batch(client, env, *key, region, part)
                                          : google_cloud_batch(client, env, *key, part);
            if (!got) return std::unexpected(got.error());
            for (std::size_t j = 0; j < part.size() && j < got->size(); ++j)
                result[todo[start + j]] = one_line(std::move((*got)[j]));
        }
        std::string out;
        for (std::size_t i = 0; i < result.size(); ++i) {
            if (i) out += '\n';
            out += result[i];
        }
        return out;
    };
    return without_secrets(run(), {*key});
}

// Any provider other than "libretranslate" and "papago" is handled as Amazon. Each branch adds one
// result per chunk in order, because the join pairs the two lists by position.
Result<std::string> translate_chunks_in_turn(const HttpClient& client, std::string_view provider,
                                             std::string_view text, const TranslateOptions& options,
                                             const KeyedEnv& env) {
    std::vector<std::string> results;
    if (provider == "libretranslate") {
        // Blanks are trimmed before slashes, or a slash followed by a space would stay. An address
        // of slashes only ends up empty and is reported as not set.
        std::string instance = options.instance_url ? strip_slashes(trim_unicode(*options.instance_url)) : "";
        if (instance.empty()) return fail("LibreTranslate instance URL not set (Settings ▸ Media)");
        // Unlike the other services, a missing key is no error here; the requests then go out
        // without one.
        std::optional<std::string> key = read_key(env, "libretranslate");
        auto chunks = split_into_chunks(text, 2500);
        for (const auto& c : chunks) {
            auto r = without_secrets(libre_chunk(client, instance, key, c.text), {key.value_or("")});
            if (!r) return r;
            results.push_back(std::move(*r));
        }
        return join_chunk_translations(chunks, results);
    }
    if (provider == "papago") {
        auto key = read_key(env, "papago");
        if (!key) return fail("Papago key not set (Settings ▸ Media, \"clientId:clientSecret\")");
        // The pair is checked before the text is split, so a malformed key fails without any
        // request.
        QLR_TRY(auto pair, split_key_pair(*key, "Papago key must be \"clientId:clientSecret\""));
        auto chunks = split_into_chunks(text, 4500);
        for (const auto& c : chunks) {
            // Both halves are sent as headers, so both are redacted from an error.
            auto r = without_secrets(papago_chunk(client, env, pair.first, pair.second, c.text),
                                     {pair.first, pair.second});
            if (!r) return r;
            results.push_back(std::move(*r));
        }
        return join_chunk_translations(chunks, results);
    }
    // amazon
    auto key = read_key(env, "amazon");
    if (!key) return fail("Amazon Translate key not set (Settings ▸ Media, \"accessKey:secretKey\")");
    QLR_TRY(auto pair, split_key_pair(*key, "Amazon key must be \"accessKey:secretKey\""));
    QLR_TRY(std::string region, require_aws_region(options.region));
    // One time for the whole call: every chunk carries the same date.
    QLR_TRY(std::int64_t now, env.clock ? env.clock() : unix_time_now());
    // The region was checked above, so it can only add letters, digits, "-" and "_" to the host
    // name.
    const std::string base = amazon_base(env.hosts.amazon, region);
    auto chunks = split_into_chunks(text, 4000);
    for (const auto& c : chunks) {
        auto r = without_secrets(amazon_chunk(client, base, pair.first, pair.second, region, now, c.text),
                                 {pair.first, pair.second});
        if (!r) return r;
        results.push_back(std::move(*r));
    }
    return join_chunk_translations(chunks, results);
}

}  // namespace qlr::translation
