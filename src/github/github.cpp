/*
 * Checks the target, fetches the token, builds one request and sends it, then turns the reply into
 * plain values or an error; the four calls at the end all run in that order and keep nothing
 * between them. A reply with a status outside 2xx goes through gh_error, apart from the reads,
 * where a 404 means nothing is there. JSON fields are tested for presence and type before they are
 * read, because nlohmann throws on a mismatch; a missing field leaves its default or skips the
 * entry.
 */
#include "github/github.hpp"

#include <iconv.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "core/digest.hpp"
#include "core/endpoints.hpp"
#include "core/fileio.hpp"
#include "core/http_status.hpp"
#include "core/text.hpp"
#include "secrets/keychain.hpp"

namespace qlr::github {

using nlohmann::json;

// Accepted names go into the URL without encoding, so the character set is kept narrow. The lambda
// takes unsigned char because std::isalnum is undefined for negative values, which bytes above 127
// would be as a signed char.
bool valid_gh_name(std::string_view name) {
    return !name.empty() && std::ranges::all_of(name, [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '_' || c == '.';
    });
}

// Refuses ".." anywhere, even inside a name such as "a..b", and walks the segments to refuse empty
// ones.
bool valid_repo_path(std::string_view path) {
    if (path.empty() || path.starts_with('/') || path.find("..") != std::string_view::npos) return false;
    size_t start = 0;
    for (;;) {
        size_t slash = path.find('/', start);
        // An empty segment ends where it starts: in "a//b" the second slash is at 2, which is also
        // start. A trailing slash, as in "a/", is caught likewise, since start then equals the
        // size.
        if ((slash == std::string_view::npos ? path.size() : slash) == start) return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

// Encodes segment by segment, so the slashes between folders stay separators whatever
// percent_encode does with a slash. The last segment has no slash after it and ends the loop; an
// empty path gives one empty segment.
std::string encode_repo_path(std::string_view path) {
    std::string out;
    size_t start = 0;
    for (;;) {
        size_t slash = path.find('/', start);
        out += percent_encode(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) return out;
        out += '/';
        start = slash + 1;
    }
}

std::string encode_query_value(std::string_view value) { return percent_encode(value); }

std::string gh_api_base() {
    // Callers append "/repos/...", so a configured address ending in slashes would otherwise put a
    // double slash into the URL.
    std::string base = endpoint("github_api", "https://api.github.com");
    while (base.ends_with('/')) base.pop_back();
    return base;
}

// Every keychain failure is answered with the same text telling the user to save a token; the
// underlying reason is dropped.
Result<std::string> gh_token() {
    auto token = keychain_get("github");
    if (!token) return fail(kNoTokenText);
    return *token;
}

// Fills in what all calls share. A body and its Content-Type are left to the caller, as
// gh_put_contents adds them.
HttpRequest gh_request(std::string method, std::string url, const std::string& token) {
    HttpRequest req;
    req.method = std::move(method);
    req.url = std::move(url);
    req.headers = {{"Authorization", "Bearer " + token},
                   {"Accept", "application/vnd.github+json"},
                   {"X-GitHub-Api-Version", "2022-11-28"},
                   {"User-Agent", "Quillora"}};
    // The token travels as Authorization, which curl keeps from other hosts, ports and schemes.
    req.max_body = body_limit::kGithubFile;
    return req;
}

namespace {
// Counts code points, not bytes, so the cut never falls inside a multi-byte character. A text
// shorter than n comes back whole.
std::string first_chars(std::string_view s, size_t n) {
    size_t i = 0;
    for (size_t k = 0; k < n && i < s.size(); ++k) next_code_point(s, i);
    return std::string(s.substr(0, i));
}

// The body as text in the character set the reply names, UTF-8 when it names none.
std::string decode_body(const HttpResponse& r) {
    std::string charset;
    if (auto type = r.header("content-type")) {
        std::string t = *type;
        // Lower-cases the whole header value, so "Charset=EUC-KR" is found too and the name
        // compares equal to the spellings tested below.
        std::ranges::transform(t, t.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (auto at = t.find("charset="); at != std::string::npos) {
            // The 8 skips "charset=". The value then ends at the first semicolon or space and
            // loses its quotes: charset="euc-kr"; x=1 gives euc-kr.
            charset = t.substr(at + 8);
            charset = charset.substr(0, charset.find_first_of("; "));
            std::erase(charset, '"');
        }
    }
    if (charset.empty() || charset == "utf-8" || charset == "utf8") return utf8_lossy(r.body);
    iconv_t cd = iconv_open("UTF-8", charset.c_str());
    // A character set iconv does not know is no error: the body is read as UTF-8 with bad bytes
    // replaced.
    if (cd == reinterpret_cast<iconv_t>(-1)) return utf8_lossy(r.body);
    // UTF-8 needs at most four bytes for a character, hence the factor. Should the room still run
    // out, iconv reports E2BIG and the loop below stops with what was converted so far.
    std::string out(r.body.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(r.body.data());
    size_t in_left = r.body.size();
    char* o = out.data();
    size_t o_left = out.size();
    while (in_left > 0) {
        // iconv moves both pointers and both counts even when it fails, so after an error `in`
        // stands at the offending byte and the earlier output is kept.
        if (iconv(cd, &in, &in_left, &o, &o_left) == static_cast<size_t>(-1)) {
            if (errno != EILSEQ && errno != EINVAL) break;
            if (o_left < 3) break;
            std::memcpy(o, "\xEF\xBF\xBD", 3);  // an undecodable byte
            o += 3;
            o_left -= 3;
            // Stepping over exactly one byte guarantees progress; without it the same byte would
            // fail forever.
            ++in;
            --in_left;
        }
    }
    iconv_close(cd);
    // o_left is the unused tail, so this trims the buffer to the bytes really written.
    out.resize(out.size() - o_left);
    return utf8_lossy(out);
}

// Turns nlohmann's parse exception into a failed Result, so a 2xx reply with a broken body reaches
// the caller as an ordinary error.
Result<json> json_body(const HttpResponse& r) {
    try {
        return json::parse(r.body);
    } catch (const json::exception& e) {
        return fail(fmt::format("network: error decoding response body: {}", e.what()));
    }
}

bool success(long status) { return status >= 200 && status <= 299; }

// Fails only when no reply arrived. A 404 or 500 is a success here, so each caller has to look at
// the status itself.
Result<HttpResponse> send(const HttpClient& client, const HttpRequest& req) {
    auto r = client.send(req);
    if (!r) return std::unexpected(network_error(r.error()));
    return std::move(*r);
}

Result<void> check_target(std::string_view owner, std::string_view repo, std::string_view path) {
    if (!valid_gh_name(owner) || !valid_gh_name(repo) || !valid_repo_path(path)) return fail(kPathText);
    return {};
}

std::string contents_url(std::string_view owner, std::string_view repo, std::string_view path) {
    return fmt::format("{}/repos/{}/{}/contents/{}", gh_api_base(), owner, repo, encode_repo_path(path));
}
}  // namespace

namespace {
AppError gh_status_error(long status, std::string_view body) {
    const std::string text = utf8_lossy(body);
    std::string detail;
    // With exceptions off, a body that is not JSON, such as a proxy's HTML page, parses to a
    // discarded value; is_object is then false and the first 200 characters serve as the detail.
    json j = json::parse(text, nullptr, false);
    if (j.is_object() && j.contains("message") && j["message"].is_string())
        detail = j["message"].get<std::string>();
    else
        detail = first_chars(text, 200);
    switch (status) {
        case 401: return AppError::message(fmt::format("GitHub 인증 실패(토큰 확인): {}", detail));
        case 403: return AppError::message(fmt::format("GitHub 권한 없음: {}", detail));
        case 404: return AppError::not_found(fmt::format("GitHub: 저장소/경로를 찾을 수 없음: {}", detail));
        // Both statuses get the same "CONFLICT: " prefix, so a write against an outdated blob id
        // reads alike whichever one GitHub answers with.
        case 409:
        case 422: return AppError::message(fmt::format("CONFLICT: {}", detail));
        default: return AppError::message(fmt::format("GitHub HTTP {}: {}", status_line(status), detail));
    }
}

bool rate_limit_answer(std::string_view text, const HttpResponse& reply) {
    // An absent header is an empty optional, which compares unequal to "0", so only a stated zero
    // counts.
    if (reply.header("retry-after") || reply.header("x-ratelimit-remaining") == "0") return true;
    const std::string lower = lower_ascii(text);
    return lower.contains("rate limit") || lower.contains("abuse");
}
}  // namespace

AppError gh_error(const HttpResponse& reply) {
    AppError e = gh_status_error(reply.status, reply.body);
    // The status is tested first, so a 404 whose message happens to mention "abuse" is not taken
    // for a limit.
    e.rate_limited = (reply.status == 403 || reply.status == 429) && rate_limit_answer(e.text, reply);
    return e;
}

// No headers are known here, so only the wording of the message can mark the error as rate
// limited.
AppError gh_error(long status, std::string_view body) {
    return gh_error(HttpResponse{.status = status, .body = std::string(body)});
}

Result<RepoFile> gh_get_contents(std::string_view owner, std::string_view repo, std::string_view branch,
                                 std::string_view path) {
    QLR_CHECK(check_target(owner, repo, path));
    QLR_TRY(std::string token, gh_token());
    QLR_TRY(HttpClient client, http_client());
    const std::string url = contents_url(owner, repo, path) + "?ref=" + encode_query_value(branch);
    QLR_TRY(HttpResponse r, send(client, gh_request("GET", url, token)));
    // A missing file is an answer, not an error: exists stays false and sha empty, which is also
    // the sha gh_put_contents expects for a new file.
    if (r.status == 404) return RepoFile{};
    if (!success(r.status)) return std::unexpected(gh_error(r));
    QLR_TRY(json body, json_body(r));
    RepoFile file;
    file.exists = true;
    if (body.is_object() && body.contains("sha") && body["sha"].is_string()) file.sha = body["sha"].get<std::string>();
    std::string content;
    if (body.is_object() && body.contains("content") && body["content"].is_string()) content = body["content"].get<std::string>();
    // GitHub breaks the base64 into lines, so the whitespace goes before decoding. It also lets
    // the emptiness test below see a content of bare newlines as empty.
    std::erase_if(content, [](unsigned char c) { return std::isspace(c); });
    // Tells a file whose content was withheld from one that is really empty: size 0 goes on to the
    // normal decoding, while a positive size with no content needs the second request.
    const bool sized = body.is_object() && body.contains("size") && body["size"].is_number_unsigned() &&
                       body["size"].get<std::uint64_t>() > 0;
    if (content.empty() && sized) {
        // Large files come without their content: ask for the raw bytes.
        HttpRequest raw = gh_request("GET", url, token);
        // One Accept header, so the raw type is the one the API answers with.
        for (auto& [name, value] : raw.headers)
            if (name == "Accept") value = "application/vnd.github.raw";
        QLR_TRY(HttpResponse rr, send(client, raw));
        if (!success(rr.status)) return std::unexpected(gh_error(rr));
        // The raw reply carries only the text; sha was already taken from the first, JSON reply.
        file.text = decode_body(rr);
        return file;
    }
    auto bytes = base64_decode(content);
    if (!bytes) return fail("base64: Invalid symbol or padding");
    // Fails instead of replacing bad bytes, so the text handed back is byte for byte what the
    // base64 held.
    if (!is_valid_utf8(*bytes)) return fail("utf8: invalid utf-8 sequence in the file's content");
    file.text = std::move(*bytes);
    return file;
}

Result<std::map<std::string, std::string>> gh_list_dir(std::string_view owner, std::string_view repo,
                                                       std::string_view branch, std::string_view path) {
    QLR_CHECK(check_target(owner, repo, path));
    QLR_TRY(std::string token, gh_token());
    QLR_TRY(HttpClient client, http_client());
    const std::string url = contents_url(owner, repo, path) + "?ref=" + encode_query_value(branch);
    QLR_TRY(HttpResponse r, send(client, gh_request("GET", url, token)));
    std::map<std::string, std::string> out;
    if (r.status == 404) return out;
    if (!success(r.status)) return std::unexpected(gh_error(r));
    QLR_TRY(json body, json_body(r));
    // For a path that names a file, GitHub answers with one object instead of an array; that gives
    // an empty listing.
    if (!body.is_array()) return out;
    for (const auto& e : body) {
        if (!e.is_object()) continue;
        auto type = e.find("type"), name = e.find("name"), sha = e.find("sha");
        if (type == e.end() || name == e.end() || sha == e.end()) continue;
        // Leaves out folders, symbolic links and submodules, whose type is not "file".
        if (!type->is_string() || *type != "file" || !name->is_string() || !sha->is_string()) continue;
        out.emplace(name->get<std::string>(), sha->get<std::string>());
    }
    return out;
}

Result<std::string> gh_put_contents(std::string_view owner, std::string_view repo, std::string_view branch,
                                    std::string_view path, std::string_view content, std::string_view message,
                                    std::string_view sha) {
    QLR_CHECK(check_target(owner, repo, path));
    QLR_TRY(std::string token, gh_token());
    QLR_TRY(HttpClient client, http_client());
    json body;  // members in byte order of their names
    body["message"] = std::string(message);
    body["content"] = base64_encode(content);
    body["branch"] = std::string(branch);
    // GitHub takes a PUT without sha as the creation of a file and refuses it when the path
    // already exists, so the member is left out rather than sent empty.
    if (!sha.empty()) body["sha"] = std::string(sha);
    HttpRequest req = gh_request("PUT", contents_url(owner, repo, path), token);
    req.headers.emplace_back("Content-Type", "application/json");
    // dump throws on invalid UTF-8 by default; the replace handler substitutes such bytes in the
    // message or branch. The content is base64 and so plain ASCII.
    req.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
    QLR_TRY(HttpResponse r, send(client, req));
    if (!success(r.status)) return std::unexpected(gh_error(r));
    QLR_TRY(json reply, json_body(r));
    if (reply.is_object() && reply.contains("content") && reply["content"].is_object()) {
        const json& c = reply["content"];
        if (c.contains("sha") && c["sha"].is_string()) return c["sha"].get<std::string>();
    }
    // The write succeeded but the reply named no blob id; an empty string tells the caller so
    // without reporting a failure.
    return std::string();
}

Result<RepoInfo> gh_repo_info(std::string_view owner, std::string_view repo) {
    if (!valid_gh_name(owner) || !valid_gh_name(repo)) return fail("owner/repo 형식이 올바르지 않습니다");
    QLR_TRY(std::string token, gh_token());
    QLR_TRY(HttpClient client, http_client());
    QLR_TRY(HttpResponse r, send(client, gh_request("GET", fmt::format("{}/repos/{}/{}", gh_api_base(), owner, repo), token)));
    if (!success(r.status)) return std::unexpected(gh_error(r));
    QLR_TRY(json body, json_body(r));
    RepoInfo info;
    if (!body.is_object()) return info;
    if (body.contains("full_name") && body["full_name"].is_string()) info.full_name = body["full_name"].get<std::string>();
    // Comparing with true makes a value of another type count as false instead of throwing, as
    // get<bool> would.
    info.is_private = body.contains("private") && body["private"] == true;
    if (body.contains("default_branch") && body["default_branch"].is_string())
        info.default_branch = body["default_branch"].get<std::string>();
    // Without a permissions object can_push stays false, so push rights are reported only when
    // GitHub states them.
    if (body.contains("permissions") && body["permissions"].is_object()) {
        const json& p = body["permissions"];
        info.can_push = p.contains("push") && p["push"] == true;
    }
    return info;
}

}  // namespace qlr::github
