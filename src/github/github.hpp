#pragma once
// The program's only client of the GitHub REST API: the repository contents endpoints
// and the repository details. Every operation checks owner, repository and path before
// any traffic, authenticates with the token of the keychain account "github" (never put
// into an error text), and builds a new HTTP client.

#include <map>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/http.hpp"

namespace qlr::github {

struct RepoFile {
    std::string text;
    std::string sha;
    bool exists = false;
};

struct RepoInfo {
    std::string full_name;
    bool is_private = false;
    std::string default_branch = "main";
    bool can_push = false;
};

inline constexpr const char* kPathText = "저장소 경로 형식이 올바르지 않습니다";
inline constexpr const char* kNoTokenText = "GitHub 토큰이 없습니다 — 설정 ▸ 동기화에서 저장하세요";

bool valid_gh_name(std::string_view name);
bool valid_repo_path(std::string_view path);
std::string encode_repo_path(std::string_view path);
std::string encode_query_value(std::string_view value);

// The API's base address, scheme and host without a trailing "/".
std::string gh_api_base();
Result<std::string> gh_token();
HttpRequest gh_request(std::string method, std::string url, const std::string& token);
// The error of a reply whose status is not 2xx. A 403 or 429 that carries Retry-After or
// x-ratelimit-remaining "0", or whose message speaks of a rate limit or abuse detection, is
// marked `rate_limited`: GitHub answers 403 for its limits too, not only for a token's rights.
AppError gh_error(const HttpResponse& reply);
AppError gh_error(long status, std::string_view body);

Result<RepoFile> gh_get_contents(std::string_view owner, std::string_view repo, std::string_view branch,
                                 std::string_view path);
// File name -> blob id of the files directly in the folder; a missing folder is empty.
Result<std::map<std::string, std::string>> gh_list_dir(std::string_view owner, std::string_view repo,
                                                       std::string_view branch, std::string_view path);
// Writes the bytes; `sha` is the blob id last seen (empty for a new file). Answers the new id.
Result<std::string> gh_put_contents(std::string_view owner, std::string_view repo, std::string_view branch,
                                    std::string_view path, std::string_view content, std::string_view message,
                                    std::string_view sha);
Result<RepoInfo> gh_repo_info(std::string_view owner, std::string_view repo);

}  // namespace qlr::github
