// The sync commands before the setup hook has filled the data folder cell.

#include <gtest/gtest.h>

#include "support.hpp"

namespace qlr {
namespace {

using nlohmann::json;

TEST(SyncBeforeDataDir, EveryCommandAnswersDataDirNotInitialised) {
    test::TestApp app;
    test::TempDir root;
    const std::string r = root.path().string();
    const std::pair<const char*, json> calls[] = {
        {"libsync_read", {{"root", r}, {"ds", "apps/qlr/library"}}},
        {"libsync_write", {{"root", r}, {"ds", "apps/qlr/library"}, {"ops", json::array({json::array({"a", "f", 1})})}}},
        {"libsync_write", {{"root", r}, {"ds", "apps/qlr/library"}, {"ops", json::array()}}},
        {"libsync_sig", {{"root", r}, {"ds", "apps/qlr/library"}}},
        {"libsync_adopt", {{"from", r}, {"to", r + "/new"}, {"ds", "apps/qlr/library"}}},
    };
    for (const auto& [name, args] : calls)
        EXPECT_EQ(test::invoke(app, name, args), test::err("data dir not initialised")) << name << " " << args.dump();
    EXPECT_TRUE(std::filesystem::is_empty(root.path()));
}

}  // namespace
}  // namespace qlr
