// The store commands before the setup hook has filled the data folder cell.

#include <gtest/gtest.h>

#include "commands/stores.hpp"
#include "support/dispatch.hpp"
#include "support/files.hpp"

namespace qlr {
namespace {

using nlohmann::json;

// Handed straight to each command function, so no lookup or queueing is involved. Nothing here
// sets a data folder, and the "data dir not initialised" answers depend on that.
test::InlineApp g_app;

std::string error_of(CommandFn fn, std::string_view name, json args) {
    auto r = fn(Args(name, std::move(args)), g_app);
    return r ? "no error" : error_text(r.error());
}

// Good names get as far as the folder error, while "../x" and ".x" answer with the name error
// although the folder is unset too, so the name check has to come first.
TEST(NoDataDir, NameIsCheckedBeforeTheDataFolder) {
    EXPECT_EQ(error_of(cmd_store_read, "store_read", {{"name", "settings.json"}}), "data dir not initialised");
    EXPECT_EQ(error_of(cmd_store_write, "store_write", {{"name", "settings.json"}, {"text", "{}"}}),
              "data dir not initialised");
    EXPECT_EQ(error_of(cmd_store_delete, "store_delete", {{"name", "settings.json"}}), "data dir not initialised");
    EXPECT_EQ(error_of(cmd_store_read, "store_read", {{"name", "../x"}}), "bad store name: ../x");
    EXPECT_EQ(error_of(cmd_store_write, "store_write", {{"name", ".x"}, {"text", ""}}), "bad store name: .x");
}

TEST(NoDataDir, FileCommandsWorkFromTheStart) {
    test::TempDir dir;
    // An absolute path needs no data folder.
    const std::string path = (dir / "early.json").string();
    auto w = cmd_file_write(Args("file_write", {{"path", path}, {"text", "early"}}), g_app);
    ASSERT_TRUE(w);
    auto r = cmd_file_read(Args("file_read", {{"path", path}}), g_app);
    ASSERT_TRUE(r);
    // The answer is JSON text, so the quotes belong to it.
    EXPECT_EQ(r->json_text(), "\"early\"");
}

}  // namespace
}  // namespace qlr
