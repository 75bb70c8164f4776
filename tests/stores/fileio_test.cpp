// Whole-file writes and reads of the core helpers.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/fileio.hpp"
#include "support/files.hpp"

namespace qlr {
namespace {

namespace fs = std::filesystem;
using test::get_file;
using test::put_file;
using test::TempDir;

TEST(FileIo, TemporarySiblingFollowsTheExtensionRule) {
    struct Case {
        const char* target;
        const char* tmp;
    };
    const Case cases[] = {
        {"/d/settings.json", "/d/settings.json.tmp"},
        {"/d/library.jsonl", "/d/library.jsonl.tmp"},
        {"/d/notes", "/d/notes.x.tmp"},
        {"/d/.hidden", "/d/.hidden.x.tmp"},
        {"/d/a.b.c", "/d/a.b.c.tmp"},
        {"/d/trailing.", "/d/trailing..tmp"},
        {"/d/bad.\xff", "/d/bad.x.tmp"},
        {"relative", "relative.x.tmp"},
    };
    for (const auto& c : cases) EXPECT_EQ(atomic_temp_path(c.target), fs::path(c.tmp)) << c.target;
}

TEST(FileIo, ErrorTextCarriesDescriptionAndNumber) {
    EXPECT_EQ(io_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(io_error_text(EACCES), "Permission denied (os error 13)");
}

TEST(FileIo, Utf8Validation) {
    struct Case {
        std::string_view bytes;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain ascii", true},
        {"\xED\x95\x9C\xEA\xB8\x80", true},  // 한글
        {"\xF0\x9F\x8E\xB5", true},          // a 4-byte note sign
        {"\xC0\xAF", false},                 // overlong "/"
        {"\xE0\x80\xAF", false},             // overlong, 3 bytes
        {"\xED\xA0\x80", false},             // a surrogate
        {"\xF4\x90\x80\x80", false},         // past U+10FFFF
        {"\xE2\x82", false},                 // cut short
        {"\x80", false},                     // a lone continuation byte
        {"ok\xFF", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

TEST(FileIo, WriteCreatesFoldersReplacesAndLeavesNoTemporary) {
    TempDir dir;
    const fs::path target = dir / "a/b/c/notes";
    ASSERT_TRUE(atomic_write_text(target, "first"));
    EXPECT_EQ(get_file(target), "first");
    // A temporary file that an earlier failure left behind is simply replaced.
    put_file(dir / "a/b/c/notes.x.tmp", "stale and longer than the text");
    ASSERT_TRUE(atomic_write_text(target, "second"));
    EXPECT_EQ(get_file(target), "second");
    EXPECT_FALSE(fs::exists(dir / "a/b/c/notes.x.tmp"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "a/b/c"), fs::directory_iterator()), 1);
}

TEST(FileIo, RenameAsideNeverReplaces) {
    TempDir dir;
    put_file(dir / "library.jsonl", "\xFF unread");
    put_file(dir / "taken", "older copy");
    EXPECT_EQ(rename_aside(dir / "library.jsonl", dir / "taken"), false);
    EXPECT_EQ(get_file(dir / "taken"), "older copy");
    EXPECT_EQ(get_file(dir / "library.jsonl"), "\xFF unread");

    ASSERT_EQ(rename_aside(dir / "library.jsonl", dir / "library.bad-1.jsonl"), true);
    EXPECT_EQ(get_file(dir / "library.bad-1.jsonl"), "\xFF unread");
    EXPECT_FALSE(fs::exists(dir / "library.jsonl"));
    // Whatever stands at the name moves, a folder too.
    put_file(dir / "library.jsonl/x", "in a folder");
    ASSERT_EQ(rename_aside(dir / "library.jsonl", dir / "library.bad-2.jsonl"), true);
    EXPECT_EQ(get_file(dir / "library.bad-2.jsonl/x"), "in a folder");
    EXPECT_EQ(rename_aside(dir / "library.jsonl", dir / "library.bad-3.jsonl").error().text, io_error_text(ENOENT));
}

TEST(FileIo, ALinkAtTheTemporaryNameIsReplacedNotWrittenThrough) {
    TempDir dir;
    put_file(dir / "elsewhere", "not yours");
    fs::create_symlink(dir / "elsewhere", dir / "settings.json.tmp");
    ASSERT_TRUE(atomic_write_text(dir / "settings.json", "{}"));
    EXPECT_EQ(get_file(dir / "settings.json"), "{}");
    EXPECT_EQ(get_file(dir / "elsewhere"), "not yours");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "settings.json.tmp")));
}

TEST(FileIo, WriteOfEmptyAndUnicodeText) {
    TempDir dir;
    ASSERT_TRUE(atomic_write_text(dir / "x.json", "가나다\n"));
    EXPECT_EQ(get_file(dir / "x.json"), "가나다\n");
    ASSERT_TRUE(atomic_write_text(dir / "x.json", ""));
    EXPECT_EQ(get_file(dir / "x.json"), "");
}

TEST(FileIo, FailedRenameKeepsOldTargetAndTemporary) {
    TempDir dir;
    // A folder cannot be replaced by a file: the rename fails after the text is written.
    put_file(dir / "store.json/inside", "old");
    auto r = atomic_write_text(dir / "store.json", "new");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, io_error_text(EISDIR));
    EXPECT_EQ(get_file(dir / "store.json/inside"), "old");
    EXPECT_EQ(get_file(dir / "store.json.tmp"), "new");
}

TEST(FileIo, WriteIntoReadOnlyFolderKeepsOldFile) {
    TempDir dir;
    put_file(dir / "ro/settings.json", "old");
    fs::permissions(dir / "ro", fs::perms(0555));
    const fs::path target = dir / "ro/settings.json";
    std::string answer = test::run_unprivileged([&] {
        auto r = atomic_write_text(target, "new");
        return r ? std::string("ok") : r.error().text;
    });
    EXPECT_EQ(answer, "Permission denied (os error 13)");
    EXPECT_EQ(get_file(target), "old");
    EXPECT_FALSE(fs::exists(dir / "ro/settings.json.tmp"));
}

TEST(FileIo, PathsThatNameNoFileOrHoldNulAreRefused) {
    TempDir dir;
    EXPECT_EQ(atomic_write_text(dir.path().string() + "/", "x").error().text, io_error_text(EISDIR));
    EXPECT_EQ(atomic_write_text(dir / "..", "x").error().text, io_error_text(EISDIR));
    // "a\0b" must not quietly become "a".
    std::string with_nul = (dir / "a").string() + std::string("\0b", 2);
    EXPECT_EQ(atomic_write_text(with_nul, "x").error().text, io_error_text(EINVAL));
    EXPECT_FALSE(fs::exists(dir / "a"));
    EXPECT_FALSE(fs::exists(dir / "a.x.tmp"));
    EXPECT_EQ(read_text_file(with_nul).error().text, io_error_text(EINVAL));
}

TEST(FileIo, ReadTellsMissingFromOtherFailures) {
    TempDir dir;
    put_file(dir / "good", "text");
    put_file(dir / "bad", "\xC3\x28");
    fs::create_directory(dir / "folder");
    EXPECT_EQ(*read_text_file(dir / "good"), "text");
    EXPECT_EQ(read_text_file(dir / "missing").error().text, "No such file or directory (os error 2)");
    EXPECT_EQ(read_text_file(dir / "folder").error().text, "Is a directory (os error 21)");
    EXPECT_EQ(read_text_file(dir / "bad").error().text, "stream did not contain valid UTF-8");
    EXPECT_EQ(*read_text_file_if_exists(dir / "missing"), std::nullopt);
    EXPECT_EQ(**read_text_file_if_exists(dir / "good"), "text");
    EXPECT_EQ(read_text_file_if_exists(dir / "folder").error().text, "Is a directory (os error 21)");
}

// The read goes straight into the text it answers: every byte, at sizes around its steps, and
// from a file that tells no size (as the kernel's own files do) or grows past the size it told.
TEST(FileIo, ReadTakesWholeFilesOfAnySize) {
    TempDir dir;
    for (size_t n : {size_t{0}, size_t{1}, size_t{65535}, size_t{65536}, size_t{65537}, size_t{3'000'001}}) {
        std::string text(n, 'x');
        for (size_t i = 0; i < n; i += 997) text[i] = static_cast<char>('a' + i % 26);
        put_file(dir / "f", text);
        auto got = read_text_file(dir / "f");
        ASSERT_TRUE(got) << n;
        EXPECT_EQ(*got, text) << n;
    }
    std::string status;
    {
        std::ifstream in("/proc/self/stat");
        std::getline(in, status);
    }
    struct stat st {};
    ASSERT_EQ(::stat("/proc/self/stat", &st), 0);
    ASSERT_EQ(st.st_size, 0);
    auto proc = read_text_file("/proc/self/stat");
    ASSERT_TRUE(proc);
    EXPECT_EQ(proc->substr(0, proc->find(' ')), status.substr(0, status.find(' ')));
    EXPECT_GT(proc->size(), 20u);
}

#ifdef QUILLORA_TEST_HOOKS
void crash_now(const fs::path&) { ::_exit(0); }

std::vector<fs::path> g_flushed;
void note_flush(const fs::path& folder) { g_flushed.push_back(folder); }

// A folder made for a write is flushed into its parent, or a crash can take it, and the file
// in it, away though the file itself was flushed.
TEST(FileIo, FoldersMadeForAWriteAreFlushedIntoTheirParents) {
    TempDir dir;
    put_file(dir / "a/old", "");
    g_flushed.clear();
    set_folder_flush_hook(note_flush);
    auto r = atomic_write_text(dir / "a/b/c/notes", "text");
    set_folder_flush_hook(nullptr);
    ASSERT_TRUE(r);
    EXPECT_EQ(g_flushed, (std::vector<fs::path>{dir / "a", dir / "a/b", dir / "a/b/c"}));
    // Folders that exist already are not flushed again.
    g_flushed.clear();
    set_folder_flush_hook(note_flush);
    ASSERT_TRUE(atomic_write_text(dir / "a/b/c/notes", "again"));
    set_folder_flush_hook(nullptr);
    EXPECT_EQ(g_flushed, (std::vector<fs::path>{dir / "a/b/c"}));
}

TEST(FileIo, CrashBeforeRenameLeavesOldContent) {
    TempDir dir;
    const fs::path target = dir / "library.jsonl";
    const std::string old_text = "old library\n";
    const std::string new_text(200000, 'n');
    put_file(target, old_text);

    pid_t pid = ::fork();
    if (pid == 0) {
        set_atomic_write_hook(crash_now);
        (void)atomic_write_text(target, new_text);
        ::_exit(1);  // not reached: the hook ends the process as a crash would
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the write did not reach the point before its rename";

    EXPECT_EQ(get_file(target), old_text);
    // The new text was complete in the temporary file when the crash came.
    EXPECT_EQ(get_file(dir / "library.jsonl.tmp"), new_text);

    // The next write goes through and takes the temporary file with it.
    ASSERT_TRUE(atomic_write_text(target, "fresh"));
    EXPECT_EQ(get_file(target), "fresh");
    EXPECT_FALSE(fs::exists(dir / "library.jsonl.tmp"));
}
#endif

}  // namespace
}  // namespace qlr
