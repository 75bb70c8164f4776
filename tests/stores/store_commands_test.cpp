// The store and file commands, against a data folder of this test program's own.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <condition_variable>
#include <functional>
#include <mutex>

#include "commands/stores.hpp"
#include "core/fileio.hpp"
#include "lib/lanes.hpp"
#include "support/data_dir.hpp"
#include "support/dispatch.hpp"

namespace qlr {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::get_file;
using test::g_data;
using test::put_file;
using test::TempDir;

// The data folder where the desktop puts it, so the settings of sibling programs sit beside it.
const auto* const g_env = testing::AddGlobalTestEnvironment(new test::DataDirEnv(
    {.folder = "share/com.harrowmint.quillora", .device = false, .keychain = false, .xdg_data_home = true}));

test::InlineApp g_app;

// Calls the command function directly, bypassing the table and its lanes; the CommandTable and
// FilesLane tests go through those.
Result<Answer> call(CommandFn fn, std::string_view name, json args) { return fn(Args(name, std::move(args)), g_app); }

// The answer as JSON, or the error text in a JSON string of the form {"error": ...}.
json outcome(const Result<Answer>& r) {
    if (!r) return json{{"error", error_text(r.error())}};
    // A command with nothing to say answers the text null, which parses to json(nullptr) and so
    // stays distinct from an empty string.
    return json::parse(r->json_text());
}

json read_store(std::string_view name) { return outcome(call(cmd_store_read, "store_read", {{"name", name}})); }
json write_store(std::string_view name, std::string_view text) {
    return outcome(call(cmd_store_write, "store_write", {{"name", name}, {"text", text}}));
}
json delete_store(std::string_view name) { return outcome(call(cmd_store_delete, "store_delete", {{"name", name}})); }
// Has the same shape that outcome() gives a failure, so one EXPECT_EQ checks both that the call
// failed and what it said.
json err(std::string text) { return json{{"error", std::move(text)}}; }

// Each name goes through is_store_name and then through the read, write and delete commands, so a
// command that skipped the check would show up here.
TEST(StoreNames, TableOfNames) {
    struct Case {
        std::string name;
        bool valid;
    };
    // A name may have 96 characters but not 97. Dots may stand inside or at the end ("a..b",
    // "trailing.") but not first. The NUL case passes its length, 3, because a string built from
    // the bare literal would stop at "a".
    const Case cases[] = {
        {"", false},
        {"a", true},
        {std::string(96, 'n'), true},
        {std::string(97, 'n'), false},
        {"settings.json", true},
        {"meta-cache.json", true},
        {"a..b", true},
        {"Az09-_.", true},
        {"trailing.", true},
        {".window-state.json", false},
        {".", false},
        {"..", false},
        {"../x", false},
        {"a/b", false},
        {"a b", false},
        {"a\\b", false},
        {"a:b", false},
        {"a~b", false},
        {"가사.json", false},
        {std::string("a\0b", 3), false},
    };
    for (const auto& c : cases) {
        // PrintToString quotes and escapes the name, so the empty one and the one holding a NUL
        // can be told apart in a failure message.
        SCOPED_TRACE(testing::PrintToString(c.name));
        EXPECT_EQ(is_store_name(c.name), c.valid);
        if (c.valid) {
            // The text contains the name, so a read that reached another store's file would not
            // match.
            EXPECT_EQ(write_store(c.name, "v:" + c.name), json(nullptr));
            EXPECT_EQ(read_store(c.name), json("v:" + c.name));
            EXPECT_TRUE(fs::is_regular_file(g_data / c.name));
            EXPECT_EQ(delete_store(c.name), json(nullptr));
            EXPECT_FALSE(fs::exists(g_data / c.name));
        } else {
            // The refused name is repeated whole in the message, with the NUL and what follows it
            // in the last case.
            const json bad = err("bad store name: " + c.name);
            EXPECT_EQ(read_store(c.name), bad);
            EXPECT_EQ(write_store(c.name, "x"), bad);
            EXPECT_EQ(delete_store(c.name), bad);
        }
    }
    // Nothing escaped the data folder.
    EXPECT_FALSE(fs::exists(g_data.parent_path() / "x"));
}

TEST(Stores, MissingStoreReadsAndDeletesAsNull) {
    EXPECT_EQ(read_store("never-written.json"), json(nullptr));
    // Deleting a store that does not exist answers the same null as a delete that removed one, so
    // a caller may repeat a delete.
    EXPECT_EQ(delete_store("never-written.json"), json(nullptr));
}

TEST(Stores, WriteReplacesWholeTextAndLeavesNoTemporary) {
    // The first text is much longer than the second, so an overwrite in place that did not cut the
    // file would leave some of the old text behind.
    ASSERT_EQ(write_store("settings.json", std::string(5000, 'a')), json(nullptr));
    ASSERT_EQ(write_store("settings.json", "{\"theme\":\"밤\"}"), json(nullptr));
    EXPECT_EQ(read_store("settings.json"), json("{\"theme\":\"밤\"}"));
    EXPECT_FALSE(fs::exists(g_data / "settings.json.tmp"));
    // Nothing is cached: a change on disk shows at the next read.
    put_file(g_data / "settings.json", "changed");
    EXPECT_EQ(read_store("settings.json"), json("changed"));
    EXPECT_EQ(delete_store("settings.json"), json(nullptr));
    EXPECT_EQ(read_store("settings.json"), json(nullptr));
}

TEST(Stores, DataFolderDeletedWhileRunningIsCreatedAgain) {
    // Removes the folder itself, not just its files, so the single write below has to make the
    // folder as well as the file.
    fs::remove_all(g_data);
    EXPECT_EQ(write_store("queue.json", "[]"), json(nullptr));
    EXPECT_EQ(get_file(g_data / "queue.json"), "[]");
}

TEST(Stores, OtherFailuresAnswerTheIoText) {
    fs::create_directories(g_data / "folder.json");
    // In UTF-8 the byte E9 opens a three-byte sequence, and here the text ends right after it.
    put_file(g_data / "latin1.json", "caf\xE9");
    EXPECT_EQ(read_store("folder.json"), err("Is a directory (os error 21)"));
    EXPECT_EQ(delete_store("folder.json"), err("Is a directory (os error 21)"));
    EXPECT_EQ(read_store("latin1.json"), err("stream did not contain valid UTF-8"));
    // The tests in this program share one data folder, so what is planted here must not stay for
    // the others.
    fs::remove_all(g_data / "folder.json");
    fs::remove(g_data / "latin1.json");
}

// Answers the new name as a string when something was moved, null when nothing stood at the name,
// and an error when the move failed.
json keep_aside(std::string_view name) {
    return outcome(call(cmd_store_keep_aside, "store_keep_aside", {{"name", name}}));
}

// Every library file the page cannot read is moved aside whole before anything replaces it:
// the page has no text of it to copy. The copy's name is the one an unparsable text gets.
TEST(Stores, UnreadableFileIsKeptAsideWholeBeforeAWrite) {
    // make() puts something unreadable at the path it is given, and read_error is what store_read
    // must answer for it before it is moved.
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        std::string read_error;
    };
    const Case cases[] = {
        {"bytes that are not UTF-8", [](const fs::path& p) { put_file(p, "{\"t\":\"lib\"}\n\xFF\xFE"); },
         "stream did not contain valid UTF-8"},
        {"a file over the read cap",
         [](const fs::path& p) {
             // resize_file needs an existing file, so an empty one is made first and then
             // stretched to one byte past the cap.
             put_file(p, "");
             fs::resize_file(p, kMaxReadBytes + 1);  // sparse: no disk taken
         },
         "file larger than 256 MiB"},
        {"a folder in its place", [](const fs::path& p) { put_file(p / "inside.txt", "kept"); },
         "Is a directory (os error 21)"},
        {"a named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
    };
    const fs::path lib = g_data / "library.jsonl";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The round before left an ordinary file here with "new" in it, and neither a folder nor a
        // pipe can be made over that.
        fs::remove_all(lib);
        c.make(lib);
        // symlink_status describes the entry itself and does not open it, so it also works on a
        // pipe that has no writer.
        const auto before = fs::symlink_status(lib).type();
        // Only a regular file is asked for its size, since file_size reports an error for a folder
        // or a pipe.
        const auto size = before == fs::file_type::regular ? fs::file_size(lib) : 0;
        ASSERT_EQ(read_store("library.jsonl"), err(c.read_error));

        const json kept = keep_aside("library.jsonl");
        // Both null and an error object fail here; dump() then shows which of them came.
        ASSERT_TRUE(kept.is_string()) << kept.dump();
        const std::string name = kept.get<std::string>();
        // The number in the middle is chosen by the command, so only the two ends of the name can
        // be checked.
        EXPECT_TRUE(name.starts_with("library.bad-") && name.ends_with(".jsonl")) << name;
        // The copy's name must pass the store name check itself, or the store commands could not
        // read or delete the copy.
        EXPECT_TRUE(is_store_name(name)) << name;
        const fs::path aside = g_data / name;
        EXPECT_EQ(fs::symlink_status(aside).type(), before);
        if (before == fs::file_type::regular) EXPECT_EQ(fs::file_size(aside), size);
        if (before == fs::file_type::directory) EXPECT_EQ(get_file(aside / "inside.txt"), "kept");
        EXPECT_FALSE(fs::exists(fs::symlink_status(lib)));

        // The write that follows replaces nothing of it.
        EXPECT_EQ(write_store("library.jsonl", "new\n"), json(nullptr));
        EXPECT_EQ(read_store("library.jsonl"), json("new\n"));
        // Checked again after the write, to show that the new library did not touch the copy.
        EXPECT_EQ(fs::symlink_status(aside).type(), before);
        // The next test fails on any entry that starts with "library.bad-", so no copy may remain.
        fs::remove_all(aside);
    }
    // Nothing there: nothing to keep.
    fs::remove_all(lib);
    EXPECT_EQ(keep_aside("library.jsonl"), json(nullptr));
    EXPECT_EQ(keep_aside("../library.jsonl"), err("bad store name: ../library.jsonl"));
}

TEST(Stores, AFileThatCannotBeKeptAsideStaysWhereItIs) {
    const fs::path lib = g_data / "library.jsonl";
    put_file(lib, "\xFF");
    // Without the right to change the data folder the move fails, and says why.
    std::string answer = test::run_unprivileged([] { return keep_aside("library.jsonl").dump(); });
    EXPECT_EQ(json::parse(answer), err("Permission denied (os error 13)"));
    EXPECT_EQ(get_file(lib), "\xFF");
    // The number in a copy's name is not known beforehand, so the whole folder is searched for the
    // prefix.
    for (auto& e : fs::directory_iterator(g_data))
        EXPECT_FALSE(e.path().filename().string().starts_with("library.bad-")) << e.path();
    fs::remove(lib);
}

// The number goes in before the last dot only: "a.b.json" with 5 gives "a.b.bad-5.json". Without a
// dot it goes at the end, as in "notes.bad-5".
TEST(Stores, AsideNamesKeepTheExtension) {
    EXPECT_EQ(aside_store_name("library.jsonl", 17), "library.bad-17.jsonl");
    EXPECT_EQ(aside_store_name("a.b.json", 5), "a.b.bad-5.json");
    EXPECT_EQ(aside_store_name("notes", 5), "notes.bad-5");
}

TEST(Stores, ArgumentsAreRequired) {
    // A missing text is an error and not an empty write; the check on disk below confirms that no
    // file was made.
    EXPECT_EQ(outcome(call(cmd_store_write, "store_write", {{"name", "a.json"}})),
              err("invalid args `text` for command `store_write`: command store_write missing required key text"));
    EXPECT_FALSE(fs::exists(g_data / "a.json"));
}

json stat_of(const fs::path& p) { return outcome(call(cmd_file_stat, "file_stat", {{"path", p.string()}})); }

// Sets the access and modification times to the same moment. It must return void for ASSERT_EQ to
// compile, and a failure there leaves only this helper, not the calling test.
void set_mtime(const fs::path& p, time_t sec, long nsec) {
    timespec times[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

TEST(FileStat, FilesFoldersAndMissingPaths) {
    TempDir dir;
    put_file(dir / "f.txt", "12345");
    // 1 s and 500,000,000 ns make 1 * 1000 + 500 = 1500 ms, the mtime expected below.
    set_mtime(dir / "f.txt", 1, 500'000'000);
    // Uses call() and not stat_of() to keep the raw text: a parsed json object sorts its keys, so
    // their order could not be checked.
    auto r = call(cmd_file_stat, "file_stat", {{"path", (dir / "f.txt").string()}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->json_text(), R"({"exists":true,"size":5,"mtime":1500})");  // keys in this order

    // A missing path is a successful answer with zeros, not an error.
    auto missing = call(cmd_file_stat, "file_stat", {{"path", (dir / "nope").string()}});
    EXPECT_EQ(missing->json_text(), R"({"exists":false,"size":0,"mtime":0})");

    // Only the existence of a folder is checked, as its size depends on the file system.
    EXPECT_EQ(stat_of(dir.path())["exists"], json(true));

    // Symbolic links are followed.
    fs::create_symlink(dir / "f.txt", dir / "link");
    EXPECT_EQ(stat_of(dir / "link")["size"], json(5));
    fs::create_symlink(dir / "nope", dir / "dangling");
    EXPECT_EQ(stat_of(dir / "dangling")["exists"], json(false));

    // Times before 1970 count as unknown; milliseconds are cut, not rounded.
    set_mtime(dir / "f.txt", -5, 0);
    EXPECT_EQ(stat_of(dir / "f.txt")["mtime"], json(0));
    set_mtime(dir / "f.txt", 1'700'000'000, 999'999'999);
    // 1,700,000,000 s give 1,700,000,000,000 ms, and 999,999,999 ns add 999 when cut. Rounding
    // would end in 1,700,000,001,000.
    EXPECT_EQ(stat_of(dir / "f.txt")["mtime"], json(1'700'000'000'999ull));

    // f.txt does exist, so a path cut off at the NUL would wrongly be reported as found.
    EXPECT_EQ(stat_of((dir / "f.txt").string() + std::string("\0x", 2))["exists"], json(false));
}

json read_file(const std::string& p) { return outcome(call(cmd_file_read, "file_read", {{"path", p}})); }

TEST(FileRead, TextOrThePathAndTheIoText) {
    TempDir dir;
    put_file(dir / "lib.jsonl", "{\"v\":3}\n");
    // The length of 9 keeps the final NUL in the file. The first byte, 89, is a UTF-8 continuation
    // byte and cannot start a character.
    put_file(dir / "bin", std::string("\x89PNG\r\n\x1a\n\0", 9));
    const std::string missing = (dir / "missing.jsonl").string();
    const std::string folder = dir.path().string();
    const std::string binary = (dir / "bin").string();

    EXPECT_EQ(read_file((dir / "lib.jsonl").string()), json("{\"v\":3}\n"));
    // Errors of file_read begin with the path as it was given, unlike those of store_read and
    // file_write.
    EXPECT_EQ(read_file(missing), err(missing + ": No such file or directory (os error 2)"));
    EXPECT_EQ(read_file(folder), err(folder + ": Is a directory (os error 21)"));
    EXPECT_EQ(read_file(binary), err(binary + ": stream did not contain valid UTF-8"));
}

TEST(FileRead, RefusesWhatIsNotARegularFileAndFilesOverTheCap) {
    TempDir dir;
    const std::string fifo = (dir / "pipe").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string big = (dir / "big.jsonl").string();
    {
        // Sparse: over the cap without using the disk.
        int fd = ::open(big.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kMaxReadBytes) + 1), 0);
        ::close(fd);
    }
    // The two devices never run out of bytes and report a size of 0, so a size limit alone would
    // not stop a read of them; the file type has to decide.
    const struct {
        std::string path, text;
    } cases[] = {
        {"/dev/zero", "/dev/zero: not a regular file"},
        {"/dev/urandom", "/dev/urandom: not a regular file"},
        {fifo, fifo + ": not a regular file"},  // answered at once, with no writer at the other end
        {big, big + ": file larger than 256 MiB"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_file(c.path), err(c.text)) << c.path;
}

json write_file(const std::string& p, std::string_view text) {
    return outcome(call(cmd_file_write, "file_write", {{"path", p}, {"text", text}}));
}

TEST(FileWrite, CreatesFoldersAndReplaces) {
    TempDir dir;
    // Two folders are missing at the first write; the second write finds both the folders and the
    // file in place.
    const fs::path target = dir / "new/deeper/export.jsonl";
    EXPECT_EQ(write_file(target.string(), "one"), json(nullptr));
    EXPECT_EQ(write_file(target.string(), "two"), json(nullptr));
    EXPECT_EQ(get_file(target), "two");
    EXPECT_FALSE(fs::exists(dir / "new/deeper/export.jsonl.tmp"));
}

TEST(FileWrite, ReadOnlyFolderAnswersTheIoTextWithoutPath) {
    TempDir dir;
    put_file(dir / "ro/export.jsonl", "old");
    // Mode 0555 lets nobody add entries to the folder, but root is not bound by it, which is why
    // the write runs through run_unprivileged.
    fs::permissions(dir / "ro", fs::perms(0555));
    const std::string target = (dir / "ro/export.jsonl").string();
    std::string answer = test::run_unprivileged([&] { return write_file(target, "new").dump(); });
    EXPECT_EQ(json::parse(answer), err("Permission denied (os error 13)"));
    EXPECT_EQ(get_file(target), "old");
}

// Missing, not UTF-8 and a folder in its place all answer null, so the caller sees either the text
// or nothing, and never an error.
TEST(VelSettings, ReadsTheMakerWideFileBesideTheDataFolder) {
    const fs::path file = *test::g_tmp / "share/com.harrowmint.desktop/settings.json";
    EXPECT_EQ(vel_settings_path(), file);
    fs::remove_all(file);  // the folder a run before this one left in its place
    auto call_vel = [] { return outcome(call(cmd_vel_settings, "vel_settings", json::object())); };
    EXPECT_EQ(call_vel(), json(nullptr));
    put_file(file, "{\"lang\":\"ko\"}");
    EXPECT_EQ(call_vel(), json("{\"lang\":\"ko\"}"));
    put_file(file, "\xFF\xFE");
    EXPECT_EQ(call_vel(), json(nullptr));
    // The file has to go first, because create_directory does not replace one.
    fs::remove(file);
    fs::create_directory(file);
    EXPECT_EQ(call_vel(), json(nullptr));
}

// The page reaches these commands through the table, queued in arrival order on the files'
// lane (the test's application runs a queued command at once).
TEST(CommandTable, StoreCommandsAreQueuedAndRouted) {
    // Arrival order holds only among commands on the same lane, so moving one of these elsewhere
    // would let it overtake the others.
    for (const char* name : {"store_read", "store_write", "store_delete", "store_keep_aside", "file_stat", "file_read",
                             "file_write", "vel_settings"}) {
        const Command* cmd = find_command(name);
        ASSERT_NE(cmd, nullptr) << name;
        EXPECT_EQ(cmd->kind, CommandKind::Queued) << name;
        EXPECT_EQ(cmd->lane, Lane::Files) << name;
    }
    auto rec = std::make_shared<test::Capture>();
    // Dispatching succeeds even though the command fails; the command's own error arrives through
    // the capture.
    ASSERT_TRUE(dispatch_command(g_app, Invocation{"store_read", R"({"name":"../x"})", false, rec}));
    EXPECT_EQ(rec->text(), "error:bad store name: ../x");
    ASSERT_TRUE(dispatch_command(g_app, Invocation{"file_stat", R"({"path":"/nonexistent/qlr"})", false, rec}));
    EXPECT_EQ(rec->text(), R"(ok:{"exists":false,"size":0,"mtime":0})");
}

// A write of one store that the disk holds up, as a big library written after a sync pass or
// a fill can be: it holds the stores written or read after it only where they are the same file.
struct HeldWrites {
    // The hook is a plain function with no object behind it, so its state is static. m guards both
    // open and arrived, and cv serves both directions: the writer reports its arrival and the test
    // reports the release.
    static inline std::mutex m;
    static inline std::condition_variable cv;
    static inline bool open = false;
    static inline int arrived = 0;
    // Runs on the thread doing the write, when the temporary file is complete but not yet renamed,
    // so a held store still has its old content on disk.
    static void before_rename(const fs::path& tmp) {
        // The temporary name of the held store is "held.json.tmp". Writes of other stores return
        // here without touching the lock and are not delayed.
        if (tmp.filename().string().find("held.json") == std::string::npos) return;
        std::unique_lock l(m);
        ++arrived;
        cv.notify_all();
        // Waiting gives up the mutex, so the test can look at arrived meanwhile. Once open is set,
        // a later write passes straight through.
        cv.wait(l, [] { return open; });
    }
    // May be called more than once, as the test and its guard both do, since it only sets open to
    // true.
    static void let_go() {
        {
            // Setting the flag under the lock keeps a writer from missing the wake-up between
            // testing open and going to sleep.
            std::lock_guard l(m);
            open = true;
        }
        cv.notify_all();
    }
    // Shut again for a check run once more in the same process.
    static void reset() {
        std::lock_guard l(m);
        open = false;
        arrived = 0;
    }
};

// Queued commands on real lanes; async ones on threads of their own.
class LanedApp : public test::ThreadedApp {
public:
    void queue(Lane lane, std::function<void()> task) override { lanes_.post(lane, std::move(task)); }
    // Passing the key on is what lets tasks for different files run side by side while those with
    // the same key keep their order.
    void queue_keyed(Lane lane, std::string key, std::function<void()> task) override {
        lanes_.post(lane, std::move(key), std::move(task));
    }

private:
    Lanes lanes_;
};

TEST(FilesLane, AStoreIsNotQueuedBehindAnotherStoresWrite) {
    // Written before the hook is set, and with a text unlike the later "fresh", so each read shows
    // whether it ran before or after the write between them.
    put_file(g_data / "other.json", "kept");
    HeldWrites::reset();
    // Before the hook's guard, so the write it holds has been let go when the lanes end.
    LanedApp app;
    set_atomic_write_hook(&HeldWrites::before_rename);
    // Also runs when an ASSERT leaves the test early. Being declared after app, it is destroyed
    // first; otherwise the lanes would end with a write still held.
    struct Restore {
        ~Restore() {
            HeldWrites::let_go();
            set_atomic_write_hook(nullptr);
        }
    } restore;
    auto held = test::send(app, "store_write", R"({"name":"held.json","text":"new"})");
    {
        std::unique_lock l(HeldWrites::m);
        // The commands below prove something only once the write is known to be stuck in the hook.
        // The 60 seconds are just an upper bound for a slow machine.
        ASSERT_TRUE(HeldWrites::cv.wait_for(l, std::chrono::seconds(60), [] { return HeldWrites::arrived == 1; }));
    }
    // Queued before the commands for other.json, so with one common queue those would wait behind
    // this read and the held write.
    auto same = test::send(app, "store_read", R"({"name":"held.json"})");
    auto other = test::send(app, "store_read", R"({"name":"other.json"})");
    auto written = test::send(app, "store_write", R"({"name":"other.json","text":"fresh"})");
    auto again = test::send(app, "store_read", R"({"name":"other.json"})");
    // This is the last of the three commands for other.json, and they run in order, so once it is
    // answered the other two can be read without waiting.
    ASSERT_TRUE(again->wait()) << "a store waited behind another store's write";
    EXPECT_EQ(other->text(), R"(ok:"kept")");
    EXPECT_EQ(written->text(), "ok:null");
    EXPECT_EQ(again->text(), R"(ok:"fresh")");
    // The held file's own commands keep their order: its read comes after its write.
    EXPECT_EQ(held->text(), "unanswered");
    EXPECT_EQ(same->text(), "unanswered");
    HeldWrites::let_go();
    // This read comes after the held write under the same key, so its answer means that the write
    // has been answered too.
    ASSERT_TRUE(same->wait());
    EXPECT_EQ(held->text(), "ok:null");
    // Reading "new" shows that the read ran after the rename and not beside the held write.
    EXPECT_EQ(same->text(), R"(ok:"new")");
}

}  // namespace
}  // namespace qlr
