/*
 * Runs the start-up work on the data folder against real files: filling an empty folder from a
 * sibling one, clearing leftover temporary files, and choosing and recording the folder's
 * location. The import tests each work below a root folder of their own and compare the names and
 * contents left behind. The location tests at the end use process-wide state instead, the recorded
 * folder and the environment, so there the order of steps matters.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <unistd.h>

#include "lib/data_dir.hpp"
#include "lib/setup.hpp"

namespace fs = std::filesystem;
using namespace qlr;

namespace {

class ImportTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep runs side by side out of each other's folders,
        // and the removal below clears what an earlier run with the same id left.
        root = fs::temp_directory_path() / ("qlr-setup-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
        // Neither folder is created here, so a test that does not write to one starts with it
        // missing.
        data = root / "com.harrowmint.quillora";
        other = root / "com.harrowmint.pebblewick";
    }
    void TearDown() override { fs::remove_all(root); }
    // Parents are created first, so writing a file also brings its folder into being. The stream
    // is a temporary and closes at the end of its statement, so the text can be read right after.
    static void write(const fs::path& p, const std::string& text) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Only the top level is listed, folders included. Listing a missing folder throws, so an empty
    // result also shows that the folder exists.
    std::set<std::string> names(const fs::path& dir) {
        std::set<std::string> out;
        for (auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
        return out;
    }
    fs::path root, data, other;
};

TEST_F(ImportTest, CopiesTopLevelRegularFilesOnly) {
    write(other / "settings.json", "{\"a\":1}");
    write(other / "library.jsonl", "L");
    write(other / "sub" / "deep.json", "D");
    write(root / "elsewhere" / "target.txt", "T");
    fs::create_directories(root / "elsewhere" / "dir");
    // A link to a file is followed and arrives as a regular file with the target's text, while a
    // link to a folder is left out like the folder "sub".
    fs::create_symlink(root / "elsewhere" / "target.txt", other / "linked.txt");
    fs::create_directory_symlink(root / "elsewhere" / "dir", other / "linkdir");

    prepare_data_folder(data, other);
    EXPECT_EQ(names(data), (std::set<std::string>{"settings.json", "library.jsonl", "linked.txt"}));
    EXPECT_EQ(read(data / "linked.txt"), "T");
    EXPECT_FALSE(fs::is_symlink(data / "linked.txt"));
}

TEST_F(ImportTest, EmptyDataFolderImportsLikeMissingOne) {
    fs::create_directories(data);
    write(other / "a.json", "A");
    prepare_data_folder(data, other);
    EXPECT_EQ(read(data / "a.json"), "A");
}

TEST_F(ImportTest, AnyEntryBlocksTheImport) {
    // A single hidden file is enough to count as existing data, and then nothing is copied in
    // beside it.
    write(data / ".window-state.json", "{}");
    write(other / "a.json", "A");
    prepare_data_folder(data, other);
    EXPECT_EQ(names(data), (std::set<std::string>{".window-state.json"}));
}

TEST_F(ImportTest, MissingOrFileSiblingCreatesEmptyFolder) {
    prepare_data_folder(data, other);
    EXPECT_TRUE(fs::is_directory(data));
    EXPECT_TRUE(names(data).empty());

    // The first call created the folder, so it is removed to let the second case start from a
    // missing one as well.
    fs::remove_all(data);
    write(other, "not a folder");
    prepare_data_folder(data, other);
    EXPECT_TRUE(names(data).empty());
}

TEST_F(ImportTest, SiblingWithoutRegularFilesIsLookedAtAgainNextTime) {
    fs::create_directories(other / "only-a-folder");
    // This call leaves the data folder empty, so the next one still sees a folder to fill and
    // picks up the file added in between.
    prepare_data_folder(data, other);
    EXPECT_TRUE(names(data).empty());
    write(other / "late.json", "L");
    prepare_data_folder(data, other);
    EXPECT_EQ(read(data / "late.json"), "L");
}

// A write killed between its text and its rename leaves the temporary file; nothing reads it,
// so start-up removes it. Other files, and folders of such a name, stay.
TEST_F(ImportTest, LeftoverTemporaryFilesGoAtStartUp) {
    write(data / "library.jsonl", "L");
    write(data / "library.jsonl.tmp", "");
    write(data / "settings.json.tmp", "{\"half");
    write(data / ".window-state.json.tmp", "{");
    // Only the last extension counts, so notes.x.tmp goes, while the file named just "tmp" has no
    // extension and stays.
    write(data / "notes.x.tmp", "n");
    write(data / "lyrics" / "kept.tmp", "deep");
    fs::create_directories(data / "folder.tmp");
    write(data / "tmp", "no extension");
    write(data / "library.bad-1.jsonl", "B");
    remove_leftover_temps(data);
    EXPECT_EQ(names(data), (std::set<std::string>{"library.jsonl", "lyrics", "folder.tmp", "tmp", "library.bad-1.jsonl"}));
    EXPECT_EQ(read(data / "lyrics" / "kept.tmp"), "deep");
}

TEST(DataDir, CellIsWriteOnce) {
    // This has to come before the first set, since the folder is recorded once for the whole
    // process. A second set reports false and leaves the first value in place.
    EXPECT_EQ(require_data_dir().error().text, "data dir not initialised");
    EXPECT_TRUE(set_data_dir("/tmp/first"));
    EXPECT_FALSE(set_data_dir("/tmp/second"));
    EXPECT_EQ(*data_dir(), fs::path("/tmp/first"));
}

TEST(DataDir, FolderFollowsXdgThenHome) {
    ::setenv("XDG_DATA_HOME", "/xdg/data", 1);
    EXPECT_EQ(*resolve_data_folder(), fs::path("/xdg/data/com.harrowmint.quillora"));
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("HOME", "/home/someone", 1);
    // With XDG_DATA_HOME unset, the folder is looked for under .local/share in HOME.
    EXPECT_EQ(*resolve_data_folder(), fs::path("/home/someone/.local/share/com.harrowmint.quillora"));
}

}  // namespace
