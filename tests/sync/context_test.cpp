// The sync root, same-folder detection and adoption of logs into a new root.

#include <gtest/gtest.h>

#include "cindral/app.hpp"
#include "cindral/store.hpp"
#include "support/files.hpp"
#include "sync/context.hpp"
#include "sync/log_lock.hpp"

namespace qlr::sync {
namespace {

namespace fs = std::filesystem;
using test::get_file;
using test::put_file;
using test::TempDir;

// Flattens success and failure into one string, so a table row states either outcome in a single
// `want`. The "error: " prefix keeps an error text from passing for a path.
std::string outcome(const Result<fs::path>& r) { return r ? r->string() : "error: " + r.error().text; }

// The rows fix the order of the rules. The text is trimmed first, a blank text then falls back to
// cindral-data under the data folder, a leading "~" or "~/" becomes the home folder, and anything
// else must be absolute.
TEST(ResolveRoot, Table) {
    const fs::path data = "/data/com.harrowmint.quillora";
    const std::optional<fs::path> home = fs::path("/home/u");
    struct Case {
        const char* text;
        // False passes nullopt as the home folder. Only the tilde rows then fail: a blank text and
        // "/mnt/sync " still resolve without a home.
        bool has_home;
        std::string want;
    };
    // Trimming also takes tabs and the ideographic space U+3000, but leaves inner blanks alone: "
    // ~/Google Drive/QLR " becomes "/home/u/Google Drive/QLR". "~user/Sync" and "~~" are not home
    // forms, so they get the absolute-path error rather than the home one.
    const Case cases[] = {
        {"", true, "/data/com.harrowmint.quillora/cindral-data"},
        {" \t ", true, "/data/com.harrowmint.quillora/cindral-data"},
        {"\u3000", true, "/data/com.harrowmint.quillora/cindral-data"},
        {"~", true, "/home/u"},
        {"~/Sync", true, "/home/u/Sync"},
        {"  ~/Google Drive/QLR ", true, "/home/u/Google Drive/QLR"},
        {"~", false, "error: home dir unknown"},
        {"~/Sync", false, "error: home dir unknown"},
        {"", false, "/data/com.harrowmint.quillora/cindral-data"},
        {"/mnt/sync ", false, "/mnt/sync"},
        {"Sync", true, "error: 절대 경로(또는 ~/…)를 입력하세요"},
        {"./Sync", true, "error: 절대 경로(또는 ~/…)를 입력하세요"},
        {"~user/Sync", true, "error: 절대 경로(또는 ~/…)를 입력하세요"},
        {"~~", true, "error: 절대 경로(또는 ~/…)를 입력하세요"},
    };
    // The brackets make leading and trailing blanks of the input visible in a failure message.
    for (const auto& c : cases)
        EXPECT_EQ(outcome(resolve_root(data, c.has_home ? home : std::nullopt, c.text)), c.want) << "[" << c.text << "]";
}

TEST(SameFolder, ComponentsDecide) {
    EXPECT_TRUE(same_folder("/a/b", "/a/b"));
    // A trailing slash, a doubled slash and a "." component carry no meaning, so they drop out
    // before the comparison.
    EXPECT_TRUE(same_folder("/a/b", "/a/b/"));
    EXPECT_TRUE(same_folder("/a/b", "/a/./b"));
    EXPECT_TRUE(same_folder("/a//b/.", "/a/b"));
    EXPECT_FALSE(same_folder("/a/b", "/a/c/../b"));  // ".." is not resolved
    // A relative path is not completed from the working directory, so it differs from the absolute
    // path with the same names.
    EXPECT_FALSE(same_folder("/a/b", "a/b"));
    // "/a/b" is a string prefix of "/a/bc", so this would fail if text were compared instead of
    // whole components.
    EXPECT_FALSE(same_folder("/a/b", "/a/bc"));
}

// Writers name a log folder as they built its path; every spelling of one folder is one lock.
TEST(LogLock, OneFolderIsOneLockHoweverItIsSpelled) {
    // The guard is a temporary that ends with the return, so only the mutex's address gets out. If
    // it were kept, the next call for the same folder would wait on a mutex this thread already
    // holds.
    const auto mutex_of = [](const fs::path& dir) { return lock_log_folder(dir).mutex(); };
    const fs::path dir = "/data/cindral-data/apps/qlr/library/log";
    const std::mutex* lock = mutex_of(dir);
    for (const fs::path& same : {fs::path(dir.string() + "/"), fs::path(dir.string() + "//"), dir / ".", dir / ""})
        EXPECT_EQ(mutex_of(same), lock) << same;
    // A sibling whose name merely starts with "log" must get a mutex of its own, or unrelated
    // folders would block each other.
    EXPECT_NE(mutex_of(dir.parent_path() / "log2"), lock);
}

// A data folder whose device is "mac-4kq2", and two roots.
struct Roots {
    // Everything the fixture uses lies below this folder and is removed with it.
    TempDir tmp;
    SyncContext ctx;
    fs::path old_root, new_root;
    static constexpr const char* kDs = "apps/qlr/library";
    // Writes only the device file. Neither root exists until a test puts a file in it, so each
    // test chooses which side has logs. The device name makes mac-4kq2.jsonl the own log and every
    // other log name a foreign one.
    Roots() {
        ctx.data = tmp / "data";
        put_file(ctx.data / "cindral-device.json", R"({"dev":"mac-4kq2","host":"Mac"})"
                                                   "\n");
        old_root = tmp / "old";
        new_root = tmp / "new";
        ctx.root = old_root;
    }
    fs::path old_log(std::string_view name) const { return old_root / kDs / "log" / name; }
    fs::path new_log(std::string_view name) const { return new_root / kDs / "log" / name; }
};

// A header line and one record, each ended by a newline. Tests compare whole files with these
// bytes, so a changed character here changes the expected results too.
const std::string kOwnOld = R"({"cindral":"log","v":1,"ds":"qlr.library","dev":"mac-4kq2"})"
                            "\n"
                            R"({"r":"a","f":"name","v":"Old","t":"2024-01-01T00:00:00.000Z/0000/mac-4kq2"})"
                            "\n";
// Tests also store these bytes as tab-9, a-1 and z-9. Logs are told apart by file name there,
// although the header says phone-1.
const std::string kPhoneOld = R"({"cindral":"log","v":1,"ds":"qlr.library","dev":"phone-1"})"
                              "\n"
                              R"({"r":"b","f":"name","v":"P","t":"2024-01-02T00:00:00.000Z/0000/phone-1"})"
                              "\n";

TEST(Adopt, IntoAnEmptyRootCopiesEveryLogAndLeavesTheOldRoot) {
    Roots r;
    put_file(r.old_log("mac-4kq2.jsonl"), kOwnOld);
    put_file(r.old_log("phone-1.jsonl"), kPhoneOld);
    put_file(r.old_log("_history/mac-4kq2-202312.jsonl"), "x\n");
    // Taken before the call, so the last check can prove that adoption copies and does not move or
    // rewrite.
    auto before = test::tree(r.old_root);
    auto n = adopt_logs(r.ctx, r.old_root, r.new_root, Roots::kDs);
    ASSERT_TRUE(n) << n.error().text;
    // The count is of logs carried over, here two files. The file under _history adds nothing to
    // it.
    EXPECT_EQ(*n, 2u);
    EXPECT_EQ(get_file(r.new_log("mac-4kq2.jsonl")), kOwnOld);
    EXPECT_EQ(get_file(r.new_log("phone-1.jsonl")), kPhoneOld);
    EXPECT_FALSE(fs::exists(r.new_root / Roots::kDs / "log/_history"));  // history is not carried
    EXPECT_EQ(test::tree(r.old_root), before);
}

// Covers the three cases side by side: mac-4kq2 is in both roots and is the device's own, phone-1
// is in both but foreign, and tab-9 is only in the old root.
TEST(Adopt, OwnLogIsAppendedForeignLogLeftAlone) {
    Roots r;
    put_file(r.old_log("mac-4kq2.jsonl"), kOwnOld);
    put_file(r.old_log("phone-1.jsonl"), kPhoneOld);
    put_file(r.old_log("tab-9.jsonl"), kPhoneOld);
    const std::string own_new = R"({"r":"c","f":"name","v":"N","t":"2024-02-01T00:00:00.000Z/0000/mac-4kq2"})";  // no "\n"
    const std::string phone_new = "{\"cindral\":\"log\",\"v\":1,\"ds\":\"qlr.library\",\"dev\":\"phone-1\"}\n";
    put_file(r.new_log("mac-4kq2.jsonl"), own_new);
    put_file(r.new_log("phone-1.jsonl"), phone_new);
    auto n = adopt_logs(r.ctx, r.old_root, r.new_root, Roots::kDs);
    ASSERT_TRUE(n) << n.error().text;
    EXPECT_EQ(*n, 2u);  // the own log appended, tab-9 copied
    // The missing newline is supplied before the old bytes; without it the last new record and the
    // old header would run together on one line. The old header is appended as well, so a header
    // can stand in the middle of a log.
    EXPECT_EQ(get_file(r.new_log("mac-4kq2.jsonl")), own_new + "\n" + kOwnOld);
    EXPECT_EQ(get_file(r.new_log("phone-1.jsonl")), phone_new);
    EXPECT_EQ(get_file(r.new_log("tab-9.jsonl")), kPhoneOld);
}

TEST(Adopt, SameFolderOrNothingToCarryAnswersZero) {
    Roots r;
    put_file(r.old_log("mac-4kq2.jsonl"), kOwnOld);
    auto before = test::tree(r.tmp.path());
    // Each spelling names the old root itself. Appending here would double the own log, so the
    // call has to notice the match and do nothing.
    for (std::string to : {r.old_root.string(), r.old_root.string() + "/", r.old_root.string() + "/./"}) {
        auto n = adopt_logs(r.ctx, r.old_root, to, Roots::kDs);
        ASSERT_TRUE(n);
        EXPECT_EQ(*n, 0u) << to;
    }
    // A source root that does not exist counts as nothing to carry, which is a success with zero
    // and not an error.
    auto none = adopt_logs(r.ctx, r.tmp / "missing", r.new_root, Roots::kDs);
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, 0u);
    EXPECT_EQ(test::tree(r.tmp.path()), before);
    // A malformed dataset name, in contrast, is an error, and its text repeats the name.
    EXPECT_EQ(adopt_logs(r.ctx, r.old_root, r.new_root, "Bad").error().text, "bad dataset: Bad");
}

TEST(Adopt, RerunAfterAPartialFailureCompletesWithTheSameState) {
    Roots r;
    // In name order the failing z-9 comes last, after a-1 and mac-4kq2. The checks after the
    // failure rely on that order to find the other two already carried.
    put_file(r.old_log("a-1.jsonl"), kPhoneOld);
    put_file(r.old_log("mac-4kq2.jsonl"), kOwnOld);
    put_file(r.old_log("z-9.jsonl"), kPhoneOld);
    // A folder where the new root's log of z-9 would go makes its read fail midway.
    fs::create_directories(r.new_log("z-9.jsonl"));
    auto first = adopt_logs(r.ctx, r.old_root, r.new_root, Roots::kDs);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().text, "Is a directory (os error 21)");
    EXPECT_EQ(get_file(r.new_log("a-1.jsonl")), kPhoneOld);  // handled before the failure
    EXPECT_EQ(get_file(r.new_log("mac-4kq2.jsonl")), kOwnOld);

    // Removes only an empty folder and throws otherwise, so the failed attempt must have left
    // nothing inside.
    fs::remove(r.new_log("z-9.jsonl"));
    auto second = adopt_logs(r.ctx, r.old_root, r.new_root, Roots::kDs);
    ASSERT_TRUE(second) << second.error().text;
    // a-1 now exists in the new root and is foreign, so it is left alone and not counted.
    EXPECT_EQ(*second, 2u);  // the own log appended again, z-9 copied
    EXPECT_EQ(get_file(r.new_log("mac-4kq2.jsonl")), kOwnOld + kOwnOld);

    // The duplicated own lines merge to what the old root shows.
    cindral::ClockCell clock;
    // The environment keeps the clock's address, so the clock must outlive both reads. The
    // constant 1 gives both reads the same input.
    cindral::StoreEnv env{&clock, [] { return std::int64_t{1}; }, {}};
    auto old_view = cindral::read_dataset(r.ctx.data, r.old_root, Roots::kDs, env);
    auto new_view = cindral::read_dataset(r.ctx.data, r.new_root, Roots::kDs, env);
    ASSERT_TRUE(old_view && new_view);
    EXPECT_EQ(new_view->records, old_view->records);
    // `files` matches as well, even though the new own log holds its lines twice.
    EXPECT_EQ(new_view->files, old_view->files);
}

}  // namespace
}  // namespace qlr::sync
