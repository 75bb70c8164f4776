// The GitHub contents client and the repository commands against the loopback fake.

#include "github/github.hpp"
#include "github_env.hpp"

namespace qlr::github {
namespace {

using nlohmann::json;
using test::g_gh;

// Tests the GitHub contents client at three levels: pure rules for names, paths and error texts,
// direct gh_ calls over a loopback fake, and the same operations as JSON commands through the
// dispatcher. The environment registered here serves the whole binary, and GoogleTest takes
// ownership of it. Fixture tests share g_gh: they load it with files or a planned failure, make a
// call, then check both the result and the requests it recorded. Those requests pile up until
// clear_requests, so a test that counts or indexes them clears first.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new test::GitHubEnv);

struct Client : test::GitHubTest {};

TEST(GitHubRules, NamesAndPaths) {
    for (const char* ok : {"my.repo_1-x", "a", "A-b"}) EXPECT_TRUE(valid_gh_name(ok)) << ok;
    for (const char* bad : {"", "a b", "a/b", "저장소", "a\tb"}) EXPECT_FALSE(valid_gh_name(bad)) << bad;
    // A single dot passes as a path segment, while two dots in a row are refused even inside a
    // name, as in a..b below.
    for (const char* ok : {"sync/apps/qlr/library/log", "a", "./a", "a/./b"}) EXPECT_TRUE(valid_repo_path(ok)) << ok;
    for (const char* bad : {"/a", "a//b", "a/", "a/../b", "a..b", ""}) EXPECT_FALSE(valid_repo_path(bad)) << bad;
    EXPECT_EQ(encode_repo_path("sync/my file.jsonl"), "sync/my%20file.jsonl");
    // Slashes stay as separators and ~ . - _ stay as they are. 가 is three bytes in UTF-8 (EA B0
    // 80), and each byte gets its own escape.
    EXPECT_EQ(encode_repo_path("가/~a.b-c_d"), "%EA%B0%80/~a.b-c_d");
    // In a query value the slash is escaped too, unlike in a path.
    EXPECT_EQ(encode_query_value("feature/x"), "feature%2Fx");
}

TEST(GitHubRules, ErrorsByStatus) {
    EXPECT_EQ(error_text(gh_error(401, R"({"message":"Bad credentials"})")), "GitHub 인증 실패(토큰 확인): Bad credentials");
    EXPECT_EQ(error_text(gh_error(403, R"({"message":"Resource not accessible"})")), "GitHub 권한 없음: Resource not accessible");
    EXPECT_EQ(error_text(gh_error(404, R"({"message":"Not Found"})")), "Not found: GitHub: 저장소/경로를 찾을 수 없음: Not Found");
    EXPECT_EQ(error_text(gh_error(409, R"({"message":"x does not match"})")), "CONFLICT: x does not match");
    // With no message field the body itself is quoted, cut to its first 200 characters: this one
    // is 11 + 250 + 2 = 263 long.
    const std::string body422 = R"({"errors":[)" + std::string(250, 'e') + "]}";
    EXPECT_EQ(error_text(gh_error(422, body422)), "CONFLICT: " + body422.substr(0, 200));
    const std::string html = "<html><body>" + std::string(300, 'x') + "</body></html>";
    EXPECT_EQ(error_text(gh_error(502, html)), "GitHub HTTP 502 Bad Gateway: " + html.substr(0, 200));
    // A status with no known reason phrase gets a placeholder, and an empty body leaves nothing
    // after the colon.
    EXPECT_EQ(error_text(gh_error(599, "")), "GitHub HTTP 599 <unknown status code>: ");
    // The limit counts characters, not bytes. Each 깃 takes three bytes, so 200 of them are 600
    // bytes; a cut at 200 bytes would keep 66 and split the next one, leaving broken UTF-8.
    std::string hangul;
    for (int i = 0; i < 210; ++i) hangul += "깃";
    std::string cut;
    for (int i = 0; i < 200; ++i) cut += "깃";
    EXPECT_EQ(error_text(gh_error(500, hangul)), "GitHub HTTP 500 Internal Server Error: " + cut);
}

TEST_F(Client, ReadsFilesWrappedRawAndMissing) {
    const std::string text = std::string(200, 'a') + "\n한글 줄\n";
    g_gh->put("sync/apps/qlr/library/log/my file.jsonl", text);
    auto f = gh_get_contents("me", "lib", "feature/x", "sync/apps/qlr/library/log/my file.jsonl");
    ASSERT_TRUE(f);
    EXPECT_FALSE(f->exists);  // the branch holds no such file
    g_gh->put("sync/apps/qlr/library/log/my file.jsonl", text, "feature/x");
    f = gh_get_contents("me", "lib", "feature/x", "sync/apps/qlr/library/log/my file.jsonl");
    ASSERT_TRUE(f) << f.error().text;
    EXPECT_TRUE(f->exists);
    EXPECT_EQ(f->text, text);  // base64 split over lines
    EXPECT_EQ(f->sha, testing::FakeGitHub::blob(text));
    auto reqs = g_gh->requests();
    EXPECT_EQ(reqs.back().target, "/repos/me/lib/contents/sync/apps/qlr/library/log/my%20file.jsonl?ref=feature%2Fx");
    EXPECT_EQ(reqs.back().header("Authorization"), "Bearer gh-token");
    EXPECT_EQ(reqs.back().header("Accept"), "application/vnd.github+json");
    EXPECT_EQ(reqs.back().header("X-GitHub-Api-Version"), "2022-11-28");
    EXPECT_EQ(reqs.back().header("User-Agent"), "Quillora");

    // A large file comes without content: a second request asks for the raw bytes.
    g_gh->put("big.jsonl", "raw 본문\n");
    g_gh->raw_only("big.jsonl");
    // Without this the earlier reads would be counted, and index 1 below would not be the raw
    // request.
    g_gh->clear_requests();
    auto big = gh_get_contents("me", "lib", "main", "big.jsonl");
    ASSERT_TRUE(big) << big.error().text;
    EXPECT_EQ(big->text, "raw 본문\n");
    EXPECT_EQ(big->sha, testing::FakeGitHub::blob("raw 본문\n"));
    ASSERT_EQ(g_gh->requests().size(), 2u);
    EXPECT_EQ(g_gh->requests()[1].header("Accept"), "application/vnd.github.raw");

    // Neither byte can occur in UTF-8, so the read has to fail rather than return altered text.
    g_gh->put("bad.jsonl", "\xff\xfe");
    EXPECT_TRUE(gh_get_contents("me", "lib", "main", "bad.jsonl").error().text.starts_with("utf8: "));
    // A missing file is a successful read with exists false, so callers must check exists: empty
    // text alone could also be an empty file.
    auto none = gh_get_contents("me", "lib", "main", "nothing.jsonl");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->exists);
    EXPECT_EQ(none->text, "");
    EXPECT_EQ(none->sha, "");
}

TEST_F(Client, ListsFilesOnly) {
    g_gh->put("d/a.jsonl", "a");
    g_gh->put("d/b.jsonl", "b");
    g_gh->put("d/_history/x.jsonl", "x");
    auto list = gh_list_dir("me", "lib", "main", "d");
    ASSERT_TRUE(list) << list.error().text;
    EXPECT_EQ(*list, (std::map<std::string, std::string>{{"a.jsonl", testing::FakeGitHub::blob("a")},
                                                          {"b.jsonl", testing::FakeGitHub::blob("b")}}));
    // A folder that doesn't exist lists as empty, not as an error.
    auto missing = gh_list_dir("me", "lib", "main", "nowhere");
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->empty());
}

TEST_F(Client, WritesWithAndWithoutSha) {
    // The empty sha means that no earlier version is being replaced.
    auto id = gh_put_contents("me", "lib", "main", "d/a.jsonl", "첫 줄\n", "d log a.jsonl", "");
    ASSERT_TRUE(id) << id.error().text;
    EXPECT_EQ(*id, testing::FakeGitHub::blob("첫 줄\n"));
    json body = json::parse(g_gh->requests().back().body);
    // The key has to be absent, not present with an empty value.
    EXPECT_FALSE(body.contains("sha"));
    // Compared on the raw text, because parsing into json would hide the order in which the keys
    // were sent.
    EXPECT_EQ(g_gh->requests().back().body.substr(0, 10), R"({"branch":)");
    EXPECT_EQ(g_gh->requests().back().header("Content-Type"), "application/json");
    EXPECT_EQ(g_gh->file("d/a.jsonl"), "첫 줄\n");
    auto stale = gh_put_contents("me", "lib", "main", "d/a.jsonl", "x", "m", "0000");
    ASSERT_FALSE(stale);
    EXPECT_TRUE(stale.error().text.starts_with("CONFLICT: ")) << stale.error().text;
    // The refused write left the file alone, so the id from the first write still names the
    // current version.
    auto next = gh_put_contents("me", "lib", "main", "d/a.jsonl", "둘\n", "m", *id);
    ASSERT_TRUE(next);
    EXPECT_EQ(json::parse(g_gh->requests().back().body)["sha"], *id);
    // On a write a 404 is an error, whereas a read turns it into exists false.
    g_gh->fail_next({"PUT", "a.jsonl", 404, R"({"message":"Not Found"})"});
    EXPECT_EQ(error_text(gh_put_contents("me", "lib", "main", "d/a.jsonl", "x", "m", "").error()),
              "Not found: GitHub: 저장소/경로를 찾을 수 없음: Not Found");
}

TEST_F(Client, ChecksComeBeforeTheTokenAndNothingIsSent) {
    // With no token stored, the text returned shows which check ran first: the calls with a bad
    // path, owner or repo must report that, and only well-formed ones get as far as kNoTokenText.
    keychain_delete("github");
    EXPECT_EQ(gh_get_contents("me", "lib", "main", "/a").error().text, kPathText);
    EXPECT_EQ(gh_list_dir("m e", "lib", "main", "a").error().text, kPathText);
    EXPECT_EQ(gh_put_contents("me", "l/b", "main", "a", "", "", "").error().text, kPathText);
    EXPECT_EQ(gh_repo_info("me", "my repo").error().text, "owner/repo 형식이 올바르지 않습니다");
    EXPECT_EQ(gh_get_contents("me", "lib", "main", "a").error().text, kNoTokenText);
    EXPECT_EQ(gh_repo_info("me", "lib").error().text, kNoTokenText);
    EXPECT_TRUE(g_gh->requests().empty());
    ASSERT_TRUE(keychain_set("github", "wrong"));
    auto r = gh_get_contents("me", "lib", "main", "a");
    EXPECT_EQ(r.error().text, "GitHub 인증 실패(토큰 확인): Bad credentials");
    // The refused token must not leak into the error text.
    EXPECT_EQ(r.error().text.find("wrong"), std::string::npos);
}

TEST_F(Client, RepositoryCommandsThroughTheDispatcher) {
    test::ThreadedApp app;
    EXPECT_EQ(test::invoke(app, "gh_repo_info", {{"owner", "  me "}, {"repo", " lib\t"}}),
              json::parse(R"({"fullName":"me/lib","private":true,"defaultBranch":"main","canPush":true})"));
    // Values of the wrong type count as false instead of failing the command: "yes" and 1 are not
    // booleans. The absent default_branch falls back to main.
    g_gh->info = R"({"full_name":"me/lib","private":"yes","permissions":{"push":1}})";
    auto cap = std::make_shared<test::Capture>();
    // Dispatched by hand to compare the reply's exact text, key order included; join comes before
    // the captured reply is read.
    ASSERT_TRUE(dispatch_command(app, Invocation{"gh_repo_info", R"({"owner":"me","repo":"lib"})", false, cap}));
    app.join();
    EXPECT_EQ(cap->ok->json_text(), R"({"fullName":"me/lib","private":false,"defaultBranch":"main","canPush":false})");
    g_gh->info = R"({"full_name":"me/lib","private":true,"default_branch":"main","permissions":{"push":true}})";
    EXPECT_EQ(test::invoke(app, "gh_repo_info", {{"owner", "me"}, {"repo", "nope"}}),
              test::err("Not found: GitHub: 저장소/경로를 찾을 수 없음: Not Found"));

    EXPECT_EQ(test::invoke(app, "gh_get_file", {{"owner", "me"}, {"repo", "lib"}, {"branch", " main "}, {"path", "x.jsonl"}}),
              json::parse(R"({"text":"","sha":"","exists":false})"));
    // Branch and path are trimmed and a sha of blanks counts as none, but text and message go out
    // untouched, since trimming would change the file's content.
    json put = test::invoke(app, "gh_put_file",
                            {{"owner", "me"}, {"repo", "lib"}, {"branch", "main"}, {"path", " x.jsonl "}, {"text", " 본문 "},
                             {"sha", "   "}, {"message", " m "}});
    EXPECT_EQ(put, json(testing::FakeGitHub::blob(" 본문 ")));
    json sent = json::parse(g_gh->requests().back().body);
    EXPECT_FALSE(sent.contains("sha"));
    EXPECT_EQ(sent["message"], " m ");
    EXPECT_EQ(test::invoke(app, "gh_get_file", {{"owner", "me"}, {"repo", "lib"}, {"branch", "main"}, {"path", "x.jsonl"}})["text"],
              " 본문 ");
    // The sha and message keys are absent too, but the error names text.
    EXPECT_EQ(test::invoke(app, "gh_put_file", {{"owner", "me"}, {"repo", "lib"}, {"branch", "main"}, {"path", "x"}}),
              test::err("invalid args `text` for command `gh_put_file`: command gh_put_file missing required key text"));
}

}  // namespace
}  // namespace qlr::github
