// GitHub folder sync rounds against the loopback fake repository.

#include "core/digest.hpp"
#include "ghsync/ghsync.hpp"
#include "github/github.hpp"
#include "github_env.hpp"
#include "sync/context.hpp"
#include "cindral/store.hpp"
#include "../cindral-sync/file_checks.hpp"

namespace qlr::ghsync {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::g_gh;
using test::get_file;
using test::put_file;
using testing::FakeGitHub;

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new test::GitHubEnv);

std::string digest(std::string_view s) { return to_hex(sha256(s)); }

const Target kTarget{"me", "lib", "main", "sync/apps/qlr/library/log"};
const std::string kOwn = "mac-4kq2.jsonl";

// A local log folder and state file of one device.
struct Device {
    test::TempDir dir;
    std::string own = kOwn;
    fs::path log() const { return dir / "log"; }
    fs::path state() const { return dir / "cindral-gh/state.json"; }
    Result<GhSyncResult> round() { return gh_sync_folder(kTarget, dir.path(), log(), own, state(), false); }
    void local(const std::string& name, const std::string& text) { put_file(log() / name, text); }
    std::string local(const std::string& name) const { return get_file(log() / name); }
};
std::string remote_path(const std::string& name) { return kTarget.folder + "/" + name; }

// Methods of the requests after the listing.
std::vector<std::string> after_listing() {
    std::vector<std::string> out;
    auto reqs = g_gh->requests();
    for (size_t i = 1; i < reqs.size(); ++i) out.push_back(reqs[i].method);
    return out;
}

struct Counts {
    size_t up, down, files, retry;
};
void expect_counts(const Result<GhSyncResult>& r, Counts c) {
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->up, c.up);
    EXPECT_EQ(r->down, c.down);
    EXPECT_EQ(r->files, c.files);
    EXPECT_EQ(r->retry, c.retry);
}

struct Row {
    const char* what;
    bool own;
    const char* local;   // nullptr: none
    const char* remote;  // nullptr: none
    bool seen;           // seen = {blob("R0\n"), digest("L0\n")}
    FileAction action;
    std::vector<std::string> requests;
    const char* seen_remote_content;  // the content whose blob id the entry holds after
    const char* seen_local_content;   // the content whose digest it holds after
};

class Decision : public test::GitHubTest, public ::testing::WithParamInterface<Row> {};

TEST_P(Decision, RequestsAndSeenEntry) {
    const Row& row = GetParam();
    Device d;
    const std::string name = row.own ? kOwn : "phone-1.jsonl";
    if (row.local) d.local(name, row.local);
    if (row.remote) g_gh->put(remote_path(name), row.remote);
    SeenMap before;
    if (row.seen) before[name] = Seen{FakeGitHub::blob("R0\n"), digest("L0\n")};
    save_seen(d.state(), before);
    const std::optional<std::string> remote =
        row.remote ? std::optional<std::string>(FakeGitHub::blob(row.remote)) : std::nullopt;
    EXPECT_EQ(decide(row.local != nullptr, row.local ? digest(row.local) : "", remote, row.seen ? &before[name] : nullptr, row.own),
              row.action);
    ASSERT_TRUE(d.round());
    EXPECT_EQ(after_listing(), row.requests);
    const Seen want{FakeGitHub::blob(row.seen_remote_content), digest(row.seen_local_content)};
    EXPECT_EQ(load_seen(d.state())[name], want);
    if (row.action != FileAction::Keep) {
        EXPECT_EQ(get_file(d.log() / name), row.seen_local_content);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Decision,
    ::testing::Values(
        Row{"only remote", false, nullptr, "R0\n", false, FileAction::Download, {"GET"}, "R0\n", "R0\n"},
        Row{"own log only remote", true, nullptr, "R0\n", true, FileAction::Download, {"GET"}, "R0\n", "R0\n"},
        Row{"only local", false, "L0\n", nullptr, true, FileAction::Upload, {"PUT"}, "L0\n", "L0\n"},
        Row{"own, never seen", true, "L0\n", "R0\n", false, FileAction::Upload, {"PUT"}, "L0\n", "L0\n"},
        Row{"other, never seen", false, "L0\n", "R0\n", false, FileAction::Merge, {"GET", "PUT"}, "L0\nR0\n", "L0\nR0\n"},
        Row{"unchanged", false, "L0\n", "R0\n", true, FileAction::Keep, {}, "R0\n", "L0\n"},
        Row{"own, local changed", true, "L1\n", "R1\n", true, FileAction::Upload, {"PUT"}, "L1\n", "L1\n"},
        Row{"own, only remote changed", true, "L0\n", "R1\n", true, FileAction::Keep, {}, "R1\n", "L0\n"},
        Row{"other, remote changed", false, "L0\n", "R1\n", true, FileAction::Download, {"GET"}, "R1\n", "R1\n"},
        Row{"other, both changed", false, "L1\n", "R1\n", true, FileAction::Merge, {"GET", "PUT"}, "L1\nR1\n", "L1\nR1\n"},
        Row{"other, local changed", false, "L1\n", "R0\n", true, FileAction::Upload, {"PUT"}, "L1\n", "L1\n"}),
    [](const auto& info) {
        std::string n = info.param.what;
        for (char& c : n)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return n;
    });

struct GhSync : test::GitHubTest {};

TEST_F(GhSync, FirstRoundUploadsEverythingSecondOnlyLists) {
    Device d;
    d.local(kOwn, "own\n");
    d.local("phone-1.jsonl", "p\n");
    d.local("tab-2.jsonl", "t\n");
    d.local("notes.txt", "x");
    d.local("_history/mac-4kq2-202401.jsonl", "h\n");
    d.local("x.jsonl.part", "staged");
    g_gh->put(remote_path("README.md"), "hi");
    g_gh->put(remote_path("sub/deep.jsonl"), "d");
    expect_counts(d.round(), {3, 0, 3, 0});
    EXPECT_EQ(g_gh->file(remote_path("phone-1.jsonl")), "p\n");
    auto put = json::parse(g_gh->requests()[1].body);
    EXPECT_EQ(put["message"], "sync/apps/qlr/library log mac-4kq2.jsonl");
    EXPECT_EQ(put["branch"], "main");
    g_gh->clear_requests();
    expect_counts(d.round(), {0, 0, 3, 0});
    EXPECT_EQ(g_gh->requests().size(), 1u);
    EXPECT_EQ(seen_text(load_seen(d.state())).substr(0, 28), R"({"mac-4kq2.jsonl":{"remote":)");
}

TEST_F(GhSync, NewDeviceDownloadsEveryLog) {
    g_gh->put(remote_path("phone-1.jsonl"), "p\n");
    g_gh->put(remote_path("tab-2.jsonl"), "t\n");
    g_gh->put(remote_path(kOwn), "mine from before\n");  // a lost local copy comes back
    Device d;
    expect_counts(d.round(), {0, 3, 3, 0});
    EXPECT_EQ(d.local(kOwn), "mine from before\n");
    EXPECT_FALSE(fs::exists(d.log() / "phone-1.jsonl.part"));
}

TEST_F(GhSync, MergeKeepsLocalOrderThenNewRemoteLines) {
    Device d;
    d.local("phone-1.jsonl", "l1\r\nl2\n\n  \nl1\nlast");
    g_gh->put(remote_path("phone-1.jsonl"), "r1\nl2\nr2\nr1\n");
    expect_counts(d.round(), {1, 1, 1, 0});
    EXPECT_EQ(d.local("phone-1.jsonl"), "l1\nl2\nl1\nlast\nr1\nr2\n");
    EXPECT_EQ(g_gh->file(remote_path("phone-1.jsonl")), "l1\nl2\nl1\nlast\nr1\nr2\n");

    // The same on both sides but never seen: read, nothing written, both sides recorded.
    g_gh->reset();
    Device e;
    e.local("tab-2.jsonl", "a\nb\n");
    g_gh->put(remote_path("tab-2.jsonl"), "a\nb\n");
    g_gh->clear_requests();
    auto r = e.round();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->up, 0u);
    EXPECT_EQ(r->down, 0u);
    EXPECT_EQ(after_listing(), std::vector<std::string>{"GET"});
    EXPECT_EQ(load_seen(e.state())["tab-2.jsonl"], (Seen{FakeGitHub::blob("a\nb\n"), digest("a\nb\n")}));
}

TEST_F(GhSync, AConflictIsARetryAndTheRestIsDone) {
    Device d;
    d.local("a-1.jsonl", "a\n");
    d.local("b-2.jsonl", "b\n");
    d.local("c-3.jsonl", "c\n");
    g_gh->fail_next({"PUT", "b-2.jsonl", 409, R"({"message":"is at abc but expected def"})"});
    expect_counts(d.round(), {2, 0, 3, 1});
    SeenMap seen = load_seen(d.state());
    EXPECT_TRUE(seen.contains("a-1.jsonl"));
    EXPECT_FALSE(seen.contains("b-2.jsonl"));
    EXPECT_TRUE(seen.contains("c-3.jsonl"));
    expect_counts(d.round(), {1, 0, 3, 0});  // settled next round
}

TEST_F(GhSync, AnAuthFailureMidRoundFailsAndKeepsWhatWasSettled) {
    for (const char* n : {"a-1.jsonl", "b-2.jsonl", "c-3.jsonl"}) g_gh->put(remote_path(n), std::string(n) + "\n");
    Device d;
    g_gh->fail_next({"GET", "b-2.jsonl", 401, R"({"message":"Bad credentials"})"});
    auto r = d.round();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "GitHub 인증 실패(토큰 확인): Bad credentials");
    SeenMap seen = load_seen(d.state());
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen.contains("a-1.jsonl"));
    EXPECT_FALSE(fs::exists(d.log() / "c-3.jsonl"));
}

TEST_F(GhSync, ATokenThatMayOnlyReadStillTakesEveryLogAndOffersEachRefusedOneOnce) {
    const std::string refused = "GitHub 권한 없음: Resource not accessible by personal access token";
    for (const char* n : {"b-2.jsonl", "d-4.jsonl"}) g_gh->put(remote_path(n), std::string(n) + "\n");
    g_gh->read_only = true;
    Device d;
    d.local("a-1.jsonl", "a\n");  // first in order: a refusal here must not end the round
    d.local(kOwn, "mine\n");
    auto r = d.round();
    ASSERT_TRUE(r) << r.error().text;
    expect_counts(r, {0, 2, 4, 0});
    EXPECT_EQ(std::pair(r->refused, r->why), std::pair(std::size_t{2}, refused));
    EXPECT_EQ(d.local("d-4.jsonl"), "d-4.jsonl\n");
    // Nothing changed: no second offer, only the listing, and the refusal still told.
    g_gh->clear_requests();
    r = d.round();
    ASSERT_TRUE(r) << r.error().text;
    expect_counts(r, {0, 0, 4, 0});
    EXPECT_EQ(std::pair(r->refused, r->why), std::pair(std::size_t{2}, refused));
    EXPECT_EQ(g_gh->requests().size(), 1u);
    // A new edit is offered again; a token that may write takes both.
    d.local(kOwn, "mine\nmore\n");
    g_gh->clear_requests();
    r = d.round();
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->refused, 2u);
    EXPECT_EQ(after_listing(), std::vector<std::string>{"PUT"});
    ASSERT_TRUE(keychain_set("github", "gh-token-2"));
    g_gh->token = "gh-token-2";
    g_gh->read_only = false;
    r = d.round();
    ASSERT_TRUE(r) << r.error().text;
    expect_counts(r, {2, 0, 4, 0});
    EXPECT_EQ(std::pair(r->refused, r->why), std::pair(std::size_t{0}, std::string()));
    EXPECT_EQ(g_gh->file(remote_path(kOwn)), "mine\nmore\n");
}

// GitHub answers 403 for its limits as well as for a token's rights. A limit ends the round,
// to be asked again; a refusal lets the round go on and is not offered again while nothing changed.
TEST_F(GhSync, A403IsARateLimitOrARefusalByItsHeadersAndMessage) {
    struct Kind {
        const char* what;
        const char* message;
        httplib::Headers headers;
        bool limit;
    };
    const Kind kinds[] = {
        {"primary limit", "API rate limit exceeded for user ID 1.", {}, true},
        {"abuse detection", "You have triggered an abuse detection mechanism. Please wait a few minutes before you try again.", {}, true},
        {"secondary limit", "You have exceeded a secondary rate limit.", {}, true},
        {"Retry-After", "Forbidden", {{"Retry-After", "60"}}, true},
        {"nothing left", "Forbidden", {{"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", "1700000000"}}, true},
        {"pace left", "Resource not accessible by integration", {{"x-ratelimit-remaining", "4999"}}, false},
        {"rights", "Must have admin rights to Repository.", {}, false},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.what);
        g_gh->reset();
        Device d;
        d.local("a-1.jsonl", "a\n");
        g_gh->fail_next({"PUT", "a-1.jsonl", 403, json{{"message", k.message}}.dump(), k.headers});
        auto r = d.round();
        const std::string text = fmt::format("GitHub 권한 없음: {}", k.message);
        if (k.limit) {
            ASSERT_FALSE(r) << "a limit is no refusal the round goes on past";
            EXPECT_EQ(r.error().text, text);
            g_gh->clear_requests();
            expect_counts(d.round(), {1, 0, 1, 0});  // offered again, and taken
            EXPECT_EQ(after_listing(), std::vector<std::string>{"PUT"});
        } else {
            ASSERT_TRUE(r) << r.error().text;
            EXPECT_EQ(std::pair(r->refused, r->why), std::pair(std::size_t{1}, text));
            g_gh->clear_requests();
            r = d.round();
            ASSERT_TRUE(r) << r.error().text;
            EXPECT_EQ(r->refused, 1u);
            EXPECT_EQ(after_listing(), std::vector<std::string>{}) << "a refusal is not offered again";
        }
    }
}

TEST_F(GhSync, ListingFailuresTouchNothing) {
    Device d;
    d.local("a-1.jsonl", "a\n");
    g_gh->fail_next({"GET", "log", 500, "<html>down</html>"});
    auto r = d.round();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "GitHub HTTP 500 Internal Server Error: <html>down</html>");
    EXPECT_FALSE(fs::exists(d.state()));
    keychain_delete("github");
    EXPECT_EQ(d.round().error().text, qlr::github::kNoTokenText);
    EXPECT_EQ(gh_sync_folder(Target{"me", "lib", "main", "a/../log"}, d.dir.path(), d.log(), kOwn, d.state(), false).error().text, qlr::github::kPathText);
}

TEST_F(GhSync, UnreadableLocalLogsAreNeverDownloadedOver) {
    Device d;
    fs::create_directories(d.log() / "z-9.jsonl");  // not a file: can't be read
    g_gh->put(remote_path("z-9.jsonl"), "remote\n");
    // A log with a byte that is not UTF-8 is neither uploaded (the byte would reach the
    // repository changed) nor downloaded over.
    d.local("phone-1.jsonl", "good\n\xff bad\n");
    g_gh->put(remote_path("phone-1.jsonl"), "good\nnew\n");
    d.local("tab-2.jsonl", "only here \xff\n");
    expect_counts(d.round(), {0, 0, 3, 3});
    EXPECT_TRUE(fs::is_directory(d.log() / "z-9.jsonl"));
    EXPECT_EQ(d.local("phone-1.jsonl"), "good\n\xff bad\n");
    EXPECT_EQ(g_gh->file(remote_path("phone-1.jsonl")), "good\nnew\n");
    EXPECT_EQ(g_gh->file(remote_path("tab-2.jsonl")), std::nullopt);
}

TEST_F(GhSync, AStrayEntryTheRepositoryLacksIsNoRetry) {
    Device d;
    d.local("phone-1.jsonl", "p\n");
    fs::create_directories(d.log() / "stray-1.jsonl");
    planted::fifo(d.log() / "pipe-1.jsonl");
    expect_counts(planted::within_limit([&] { return d.round(); }, {d.log() / "pipe-1.jsonl"}), {1, 0, 1, 0});
    expect_counts(d.round(), {0, 0, 1, 0});
}

TEST_F(GhSync, LinesMergedInOnRenameReachTheRepositoryNextRound) {
    Device d;
    d.local("phone-1.jsonl", "a\n");
    g_gh->put(remote_path("phone-1.jsonl"), "a\n");
    expect_counts(d.round(), {0, 0, 1, 0});
    // The repository moves on; while the round fetches it, the relay adds a line here.
    g_gh->put(remote_path("phone-1.jsonl"), "a\nb\n");
    bool once = true;
    g_gh->on_get = [&](const std::string& path) {
        if (!path.ends_with("phone-1.jsonl") || !std::exchange(once, false)) return;
        std::ofstream(d.log() / "phone-1.jsonl", std::ios::app) << "c\n";
    };
    expect_counts(d.round(), {0, 1, 1, 0});
    EXPECT_EQ(d.local("phone-1.jsonl"), "a\nc\nb\n");
    expect_counts(d.round(), {1, 0, 1, 0});
    EXPECT_EQ(g_gh->file(remote_path("phone-1.jsonl")), "a\nc\nb\n");
    expect_counts(d.round(), {0, 0, 1, 0});
}

TEST_F(GhSync, PlantedLinksAndSpecialFilesAreNeitherFollowedNorWaitedOn) {
    Device d;
    planted::Outside outside(d.dir / "outside");
    const auto before = outside.contents();
    // A link with a foreign log's name that the repository holds: a retry, never read or
    // replaced; one with a name the repository lacks: not a log of this round.
    planted::link(d.log() / "link-1.jsonl", outside.victim);
    g_gh->put(remote_path("link-1.jsonl"), "theirs\n");
    planted::link(d.log() / "link-2.jsonl", outside.victim);
    planted::link(d.log() / kOwn, outside.victim);
    planted::socket_file(d.log() / "sock-1.jsonl");
    planted::fifo(d.log() / "pipe-1.jsonl");
    // A link at a download's staging name is replaced, not written through.
    g_gh->put(remote_path("phone-1.jsonl"), "p\n");
    planted::link(d.log() / "phone-1.jsonl.part", outside.victim);
    expect_counts(planted::within_limit([&] { return d.round(); }, {d.log() / "pipe-1.jsonl"}), {0, 1, 2, 1});
    EXPECT_EQ(d.local("phone-1.jsonl"), "p\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(d.log() / "phone-1.jsonl.part")));
    EXPECT_TRUE(fs::is_symlink(d.log() / "link-1.jsonl"));
    EXPECT_EQ(g_gh->file(remote_path("link-1.jsonl")), "theirs\n");
    EXPECT_EQ(g_gh->file(remote_path("link-2.jsonl")), std::nullopt);
    EXPECT_EQ(g_gh->file(remote_path(kOwn)), std::nullopt);
    EXPECT_EQ(outside.contents(), before);
}

TEST_F(GhSync, ALinkInPlaceOfTheLogFolderIsRefusedBeforeAnythingMoves) {
    // Someone replaced the log folder with a link to a folder of theirs, which holds a
    // file with a log's name: nothing of it goes up, and the download lands nowhere.
    Device d;
    planted::Outside outside(d.dir / "outside");
    const auto before = outside.contents();
    planted::link(d.log(), outside.dir);
    g_gh->put(remote_path("phone-1.jsonl"), "p\n");
    auto r = d.round();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "log is a link, not a folder");
    EXPECT_EQ(outside.contents(), before);
    EXPECT_EQ(g_gh->file(remote_path("victim.jsonl")), std::nullopt);
    // The download itself, asked for directly, is refused the same way.
    auto staged = write_log_staged(d.dir.path(), d.log() / "phone-1.jsonl", "p\n", Expect{false, ""}, false);
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error().text, "log is a link, not a folder");
    EXPECT_EQ(outside.contents(), before);
}

TEST_F(GhSync, DownloadsAndTheStateFileAreReplacedDurably) {
    Device d;
    g_gh->put(remote_path("phone-1.jsonl"), "p\n");
    d.local("stale", "");  // the log folder exists
    put_file(d.state(), "{}");
    put_file(d.dir / "cindral-gh/state.json.tmp", "left by a killed write");
    planted::Trace trace(d.dir.path());
    expect_counts(d.round(), {0, 1, 1, 0});
    EXPECT_EQ(trace.take(), (std::vector<std::string>{
                                "remove log/phone-1.jsonl.part", "create log/phone-1.jsonl.part", "write log/phone-1.jsonl.part",
                                "sync log/phone-1.jsonl.part", "rename log/phone-1.jsonl", "sync_folder log",
                                "remove cindral-gh/state.json.tmp", "create cindral-gh/state.json.tmp",
                                "write cindral-gh/state.json.tmp", "sync cindral-gh/state.json.tmp", "rename cindral-gh/state.json",
                                "sync_folder cindral-gh"}));
    EXPECT_FALSE(fs::exists(d.dir / "cindral-gh/state.json.tmp"));
    EXPECT_TRUE(load_seen(d.state()).contains("phone-1.jsonl"));

    // A download that can't be flushed is not put in place and ends the round.
    g_gh->put(remote_path("phone-1.jsonl"), "p\nq\n");
    trace.failing["sync log/phone-1.jsonl.part"] = EIO;
    auto failed = d.round();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text, "Input/output error (os error 5)");
    EXPECT_EQ(d.local("phone-1.jsonl"), "p\n");

    // A round whose settled state cannot be kept says so: the next one would merge it all again.
    trace.failing.clear();
    trace.failing["sync cindral-gh/state.json.tmp"] = EIO;
    auto unsaved = d.round();
    ASSERT_FALSE(unsaved);
    EXPECT_EQ(unsaved.error().text, "Input/output error (os error 5)");
    EXPECT_EQ(d.local("phone-1.jsonl"), "p\nq\n");
}

TEST_F(GhSync, AFileGoneSinceTheListingIsLeftForTheNextRound) {
    Device d;
    d.local("phone-1.jsonl", "L\n");
    g_gh->put(remote_path("phone-1.jsonl"), "R\n");
    g_gh->fail_next({"GET", "phone-1.jsonl", 404, R"({"message":"Not Found"})"});
    expect_counts(d.round(), {0, 0, 1, 0});
    EXPECT_EQ(d.local("phone-1.jsonl"), "L\n");
    EXPECT_FALSE(load_seen(d.state()).contains("phone-1.jsonl"));
}

// Another device's log as the store writes it: a header, then one line per entry.
std::string phone_log(const std::vector<cindral::LogEntry>& entries) {
    std::string out = cindral::header_line(test::kDs, "phone-1") + "\n";
    for (const auto& e : entries) out += cindral::record_line(e) + "\n";
    return out;
}
cindral::LogEntry named(const char* r, const char* t, const char* name) { return {r, t, "name", name}; }

TEST_F(GhSync, ARepositoryCopyThatLostLinesNeverReplacesTheLocalOne) {
    const auto a1 = named("a", "2026-01-01T10:00:00.000Z/0000/phone-1", "Old name");
    const auto a2 = named("a", "2026-01-02T10:00:00.000Z/0000/phone-1", "New name");
    const auto b = named("b", "2026-01-03T10:00:00.000Z/0000/phone-1", "Second");
    const auto a3 = named("a", "2026-01-04T10:00:00.000Z/0000/phone-1", "Newest");
    const auto c = named("c", "2026-01-05T10:00:00.000Z/0000/phone-1", "Third");
    const std::string held = phone_log({a1, a2, b});
    const std::string header = cindral::header_line(test::kDs, "phone-1") + "\n";
    struct Case {
        const char* what;
        std::string remote;
        std::string after;  // the local copy, and the repository's when it differs from `remote`
    };
    const Case cases[] = {
        // The device compacted its log: the lines it dropped decided nothing.
        {"compacted", phone_log({a2, b}), phone_log({a2, b})},
        {"grown", phone_log({a1, a2, b, c}), phone_log({a1, a2, b, c})},
        {"changed again, then compacted", phone_log({b, a3}), phone_log({b, a3})},
        // Copies that lost lines: each is a copy no read may stand on.
        {"cut short", phone_log({a1}), held},
        {"cut in a line", header + cindral::record_line(a1) + "\n" + cindral::record_line(a2).substr(0, 20), held},
        {"emptied", "", held},
        {"header only", header, held},
        {"cut short, with a new line", phone_log({a1, c}), held + cindral::record_line(c) + "\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        g_gh->reset();
        Device d;
        d.local("phone-1.jsonl", held);
        g_gh->put(remote_path("phone-1.jsonl"), held);
        expect_counts(d.round(), {0, 0, 1, 0});  // first seen: merged, alike on both sides
        g_gh->put(remote_path("phone-1.jsonl"), k.remote);
        const bool taken = k.after == k.remote;
        auto r = d.round();
        ASSERT_TRUE(r) << r.error().text;
        EXPECT_EQ(d.local("phone-1.jsonl"), k.after);
        EXPECT_EQ(g_gh->file(remote_path("phone-1.jsonl")), k.after);
        EXPECT_EQ(r->up, taken ? 0u : 1u);
        EXPECT_EQ(load_seen(d.state())["phone-1.jsonl"], (Seen{FakeGitHub::blob(k.after), digest(k.after)}));
        // Settled: the next round only lists.
        g_gh->clear_requests();
        expect_counts(d.round(), {0, 0, 1, 0});
        EXPECT_EQ(g_gh->requests().size(), 1u);
    }
}

// The sync folder on a drive that is not mounted: the round fills the empty mount point with the
// repository's copies, this device's own log among them, and the lines written there go up. Once
// the drive is back its own log lacks them: uploaded over the repository's, they were gone.
TEST_F(GhSync, AnOwnLogBackFromAStandInTakesTheLinesWrittenThereInsteadOfDroppingThem) {
    const std::string header = cindral::header_line(test::kDs, "mac-4kq2") + "\n";
    auto own = [](const char* r, const char* t, const char* name) {
        return cindral::record_line({r, t, "name", name}) + "\n";
    };
    const std::string a1 = own("a", "2026-01-01T10:00:00.000Z/0000/mac-4kq2", "First");
    const std::string a2 = own("a", "2026-01-03T10:00:00.000Z/0000/mac-4kq2", "Written while away");
    const std::string b = own("b", "2026-01-02T10:00:00.000Z/0000/mac-4kq2", "Not up yet");
    struct Case {
        const char* what;
        std::string real;  // the drive's own log when it is back
        std::string after;
    };
    const Case cases[] = {
        {"as it was uploaded", header + a1, header + a1 + a2},
        {"with a line the repository never got", header + a1 + b, header + a1 + b + a2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        g_gh->reset();
        Device d;
        d.local(kOwn, header + a1);
        ASSERT_TRUE(d.round());
        const fs::path real = d.dir / "log.drive";
        fs::rename(d.log(), real);  // the drive goes; its mount point is empty
        expect_counts(d.round(), {0, 1, 1, 0});
        d.local(kOwn, header + a1 + a2);
        expect_counts(d.round(), {1, 0, 1, 0});
        fs::remove_all(d.log());
        fs::rename(real, d.log());  // the drive is back
        put_file(d.log() / kOwn, k.real);
        auto r = d.round();
        ASSERT_TRUE(r) << r.error().text;
        EXPECT_EQ(d.local(kOwn), k.after);
        EXPECT_EQ(g_gh->file(remote_path(kOwn)), k.after);
        // Settled: the next round only lists.
        g_gh->clear_requests();
        expect_counts(d.round(), {0, 0, 1, 0});
        EXPECT_EQ(g_gh->requests().size(), 1u);
    }
    // A log that only grew goes up as it is, with no look at the repository's copy first.
    g_gh->reset();
    Device d;
    d.local(kOwn, header + a1);
    ASSERT_TRUE(d.round());
    d.local(kOwn, header + a1 + b);
    g_gh->clear_requests();
    expect_counts(d.round(), {1, 0, 1, 0});
    EXPECT_EQ(after_listing(), std::vector<std::string>{"PUT"});
    // A state file that does not say how long the log was (kept by an older build) costs a look.
    SeenMap sizeless = load_seen(d.state());
    for (auto& [name, entry] : sizeless) entry.size.reset();
    ASSERT_TRUE(save_seen(d.state(), sizeless));
    d.local(kOwn, header + a1 + b + a2);
    g_gh->clear_requests();
    expect_counts(d.round(), {1, 0, 1, 0});
    EXPECT_EQ(after_listing(), (std::vector<std::string>{"GET", "PUT"}));
    EXPECT_EQ(g_gh->file(remote_path(kOwn)), header + a1 + b + a2);
}

TEST_F(GhSync, ACutCopyTheTokenMayNotReplaceIsKeptHereAndNotFetchedAgain) {
    const auto a1 = named("a", "2026-01-01T10:00:00.000Z/0000/phone-1", "Old name");
    const auto a2 = named("a", "2026-01-02T10:00:00.000Z/0000/phone-1", "New name");
    const std::string held = phone_log({a1, a2});
    Device d;
    d.local("phone-1.jsonl", held);
    g_gh->put(remote_path("phone-1.jsonl"), held);
    expect_counts(d.round(), {0, 0, 1, 0});
    g_gh->put(remote_path("phone-1.jsonl"), phone_log({a1}));  // cut short by another device
    g_gh->read_only = true;
    auto r = d.round();
    ASSERT_TRUE(r) << r.error().text;
    expect_counts(r, {0, 0, 1, 0});
    EXPECT_EQ(r->refused, 1u);
    EXPECT_EQ(d.local("phone-1.jsonl"), held);
    g_gh->clear_requests();
    r = d.round();
    ASSERT_TRUE(r) << r.error().text;
    expect_counts(r, {0, 0, 1, 0});
    EXPECT_EQ(r->refused, 1u);
    EXPECT_EQ(g_gh->requests().size(), 1u) << "only the listing";
    EXPECT_EQ(d.local("phone-1.jsonl"), held);
}

TEST(StagedWrite, ReplacesOrMergesWhatChangedSinceTheRead) {
    test::TempDir dir;
    const fs::path p = dir / "log/phone-1.jsonl";
    put_file(p, "a\n");
    auto same = write_log_staged(dir.path(), p, "a\nc\n", Expect{true, digest("a\n")}, false);
    ASSERT_TRUE(same);
    EXPECT_EQ(get_file(p), "a\nc\n");
    EXPECT_FALSE(fs::exists(dir / "log/phone-1.jsonl.part"));

    // Another writer appended after the round read the file: its line stays.
    put_file(p, "a\nb\n");
    auto merged = write_log_staged(dir.path(), p, "a\nc\n", Expect{true, digest("a\n")}, false);
    ASSERT_TRUE(merged);
    EXPECT_EQ(*merged, "a\nb\nc\n");
    EXPECT_EQ(get_file(p), "a\nb\nc\n");
    // A log created since the round found none.
    const fs::path q = dir / "log/new-1.jsonl";
    put_file(q, "x\n");
    EXPECT_EQ(write_log_staged(dir.path(), q, "y\n", Expect{false, ""}, false), std::string("x\ny\n"));
    EXPECT_EQ(write_log_staged(dir.path(), dir / "deep/er/n.jsonl", "z\n", Expect{false, ""}, false), std::string("z\n"));
}

TEST(SeenFile, FormatAndDamage) {
    test::TempDir dir;
    const fs::path p = dir / "s.json";
    SeenMap m{{"b.jsonl", {"r2", "l2"}}, {"a.jsonl", {"r\"1", "l1"}}};
    save_seen(p, m);
    EXPECT_EQ(get_file(p), R"({"a.jsonl":{"remote":"r\"1","local":"l1"},"b.jsonl":{"remote":"r2","local":"l2"}})");
    EXPECT_EQ(load_seen(p), m);
    put_file(p, R"( {"a.jsonl":{"local":"l","remote":"r","x":1}} )");
    EXPECT_EQ(load_seen(p), (SeenMap{{"a.jsonl", {"r", "l"}}}));
    for (const char* bad : {R"({"a.jsonl":{"remote":"r"}})", R"({"a.jsonl":{"remote":"r","local":"l","remote":"s"}})",
                            R"({"a.jsonl":{"remote":"r","local":"l"}} x)", R"({"a.jsonl":{"remote":1,"local":"l"}})",
                            "[]", "", "{\"a\xff\":{\"remote\":\"r\",\"local\":\"l\"}}"}) {
        put_file(p, bad);
        EXPECT_TRUE(load_seen(p).empty()) << bad;
    }
    EXPECT_TRUE(load_seen(dir / "missing.json").empty());
    // The size of what was seen, where known, goes with it; one that can't be read is left out.
    save_seen(p, SeenMap{{"a.jsonl", {"r", "l", 12}}});
    EXPECT_EQ(get_file(p), R"({"a.jsonl":{"remote":"r","local":"l","size":12}})");
    EXPECT_EQ(load_seen(p)["a.jsonl"].size, std::optional<std::uint64_t>(12));
    put_file(p, R"({"a.jsonl":{"remote":"r","local":"l","size":-1}})");
    EXPECT_EQ(load_seen(p), (SeenMap{{"a.jsonl", {"r", "l"}}}));
    EXPECT_EQ(load_seen(p)["a.jsonl"].size, std::nullopt);
}

TEST(LogNames, Rule) {
    for (const char* ok : {"mac-4kq2.jsonl", "_old.jsonl", "a.b.jsonl", "A_1.jsonl"}) EXPECT_TRUE(is_log_name(ok)) << ok;
    for (const char* bad : {".jsonl", ".hidden.jsonl", "x.jsonl.part", "my file.jsonl", "가.jsonl", "notes.txt", "_history"})
        EXPECT_FALSE(is_log_name(bad)) << bad;
}

TEST_F(GhSync, CommandCleansItsTextsAndKeepsAStatePerTarget) {
    test::ThreadedApp app;
    test::TempDir root;
    put_file(root / "apps/qlr/library/log/mac-4kq2.jsonl", "own\n");
    json args{{"root", root.path().string()}, {"ds", test::kDs}, {"owner", " me "}, {"repo", "lib "},
              {"branch", "  "},          {"dir", " /sync/ "}};
    auto cap = std::make_shared<test::Capture>();
    ASSERT_TRUE(dispatch_command(app, Invocation{"libsync_gh", args.dump(), false, cap}));
    app.join();
    ASSERT_TRUE(cap->ok) << cap->err.value_or("");
    EXPECT_EQ(cap->ok->json_text(), R"({"up":1,"down":0,"files":1,"retry":0})");
    EXPECT_EQ(g_gh->requests().front().target, "/repos/me/lib/contents/sync/apps/qlr/library/log?ref=main");
    const Target t{"me", "lib", "main", "sync/apps/qlr/library/log"};
    const std::string key = state_key(root.path(), test::kDs, t);
    EXPECT_EQ(key, to_hex(sha256(root.path().string() + "\napps/qlr/library\nme/lib@main\nsync/apps/qlr/library/log")).substr(0, 16));
    EXPECT_TRUE(fs::exists(test::g_data / "cindral-gh" / (key + ".json")));

    args["dir"] = "";
    g_gh->clear_requests();
    EXPECT_EQ(test::invoke(app, "libsync_gh", args), json::parse(R"({"up":1,"down":0,"files":1,"retry":0})"));
    EXPECT_EQ(g_gh->requests().front().target, "/repos/me/lib/contents/apps/qlr/library/log?ref=main");
    // A refused write is told beside the counts (a fresh root: nothing remembered of it).
    test::TempDir other;
    put_file(other / "apps/qlr/library/log/mac-4kq2.jsonl", "own\n");
    args["root"] = other.path().string();
    g_gh->read_only = true;
    EXPECT_EQ(test::invoke(app, "libsync_gh", args),
              json::parse(R"({"up":0,"down":0,"files":1,"retry":0,"refused":1,"why":"GitHub 권한 없음: Resource not accessible by personal access token"})"));
    // Not offered again by the rounds that follow, unless the user asks for the round (the
    // token's rights may change while the token stays the same).
    auto puts = [] {
        return std::ranges::count(g_gh->requests(), std::string("PUT"), &FakeGitHub::Request::method);
    };
    g_gh->clear_requests();
    EXPECT_EQ(test::invoke(app, "libsync_gh", args).value("refused", 0), 1);
    EXPECT_EQ(puts(), 0);
    args["again"] = true;
    g_gh->read_only = false;
    EXPECT_EQ(test::invoke(app, "libsync_gh", args), json::parse(R"({"up":1,"down":0,"files":1,"retry":0})"));
    EXPECT_EQ(puts(), 1);
    args.erase("again");
    args["root"] = root.path().string();
    args["ds"] = "Bad";
    EXPECT_EQ(test::invoke(app, "libsync_gh", args), test::err("bad dataset: Bad"));
    args["ds"] = test::kDs;
    args["root"] = "relative";
    EXPECT_EQ(test::invoke(app, "libsync_gh", args), test::err("절대 경로(또는 ~/…)를 입력하세요"));
}

TEST_F(GhSync, AChosenRootThatWentAwayIsNotMadeAgain) {
    // The repository's copies alone in a root made again would stand in for the folder the
    // user chose, and the lines only that folder holds would be missing from every read.
    test::ThreadedApp app;
    test::TempDir parent;
    const fs::path chosen = parent / "Sync";
    fs::create_directories(chosen);
    g_gh->put("apps/qlr/library/log/phone-1.jsonl", "p\n");
    json args{{"root", chosen.string()}, {"ds", test::kDs}, {"owner", "me"}, {"repo", "lib"}, {"branch", "main"}, {"dir", ""}};
    EXPECT_EQ(test::invoke(app, "libsync_gh", args), json::parse(R"({"up":0,"down":1,"files":1,"retry":0})"));
    g_gh->put("apps/qlr/library/log/phone-1.jsonl", "p\nq\n");
    fs::remove_all(chosen);
    const auto before = test::tree(parent.path());
    EXPECT_EQ(test::invoke(app, "libsync_gh", args), test::err(sync::root_missing_text(chosen)));
    EXPECT_EQ(test::tree(parent.path()), before);

    // The default root in the data folder is this program's own: a round makes it.
    const fs::path fallback = test::g_data / sync::kDefaultRootName;
    fs::remove_all(fallback);
    args["root"] = "";
    EXPECT_EQ(test::invoke(app, "libsync_gh", args), json::parse(R"({"up":0,"down":1,"files":1,"retry":0})"));
    EXPECT_EQ(get_file(fallback / test::kDs / "log/phone-1.jsonl"), "p\nq\n");
    fs::remove_all(fallback);
}

TEST_F(GhSync, ThreeDevicesConvergeAfterTwoRoundsEach) {
    Device a, b, c;
    a.own = "a-1.jsonl";
    b.own = "b-2.jsonl";
    c.own = "c-3.jsonl";
    a.local("a-1.jsonl", "a first\n");
    b.local("b-2.jsonl", "b first\n");
    c.local("c-3.jsonl", "c first\n");
    c.local("old-9.jsonl", "old\n");  // a retired device's log only c still has
    b.local("old-9.jsonl", "old\nfrom b's copy\n");
    for (int pass = 0; pass < 2; ++pass)
        for (Device* d : {&a, &b, &c}) ASSERT_TRUE(d->round()) << pass;
    const auto repo = g_gh->files(kTarget.folder + "/");
    ASSERT_EQ(repo.size(), 4u);
    for (Device* d : {&a, &b, &c}) {
        for (const auto& [path, content] : repo) EXPECT_EQ(d->local(path.substr(path.rfind('/') + 1)), content) << path;
    }
    EXPECT_EQ(a.local("old-9.jsonl"), "old\nfrom b's copy\n");
}

}  // namespace
}  // namespace qlr::ghsync
