// The sync commands before the setup hook has filled the data folder cell.

#include <gtest/gtest.h>

#include "support/dispatch.hpp"
#include "support/files.hpp"

namespace qlr {
namespace {

using nlohmann::json;

// The arguments are complete for each command, so the missing data folder is what decides the
// answer. It must be reported before a command does any work of its own.
TEST(SyncBeforeDataDir, EveryCommandAnswersDataDirNotInitialised) {
    test::ThreadedApp app;
    test::TempDir root;
    const std::string r = root.path().string();
    // libsync_write appears twice because an empty `ops` list could otherwise return early with
    // success and skip the check.
    const std::pair<const char*, json> calls[] = {
        {"libsync_read", {{"root", r}, {"ds", "apps/qlr/library"}}},
        {"libsync_write", {{"root", r}, {"ds", "apps/qlr/library"}, {"ops", json::array({json::array({"a", "f", 1})})}}},
        {"libsync_write", {{"root", r}, {"ds", "apps/qlr/library"}, {"ops", json::array()}}},
        {"libsync_sig", {{"root", r}, {"ds", "apps/qlr/library"}}},
        {"libsync_adopt", {{"from", r}, {"to", r + "/new"}, {"ds", "apps/qlr/library"}}},
        {"libsync_gh", {{"root", r}, {"ds", "apps/qlr/library"}, {"owner", "me"}, {"repo", "lib"}, {"branch", ""}, {"dir", ""}}},
        {"relay_round", {{"root", r}, {"ds", "apps/qlr/library"}, {"url", "http://127.0.0.1:9"}}},
        {"relay_check", {{"root", r}, {"ds", "apps/qlr/library"}, {"url", "http://127.0.0.1:9"}}},
        {"relay_stream_start", {{"root", r}, {"ds", "apps/qlr/library"}, {"url", "http://127.0.0.1:9"}}},
    };
    for (const auto& [name, args] : calls)
        EXPECT_EQ(test::invoke(app, name, args), test::err("data dir not initialised")) << name << " " << args.dump();
    // Shows that no command touched the disk before refusing; libsync_adopt, for one, must not
    // have created the "new" folder it was given.
    EXPECT_TRUE(std::filesystem::is_empty(root.path()));
}

}  // namespace
}  // namespace qlr
