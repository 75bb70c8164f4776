/*
 * Runs the player_port command with a Capture as its reply and compares the answer with the port
 * start_player_server itself reports, then runs it again to see the same port. A second test ties
 * the page built into the server to the copy among the embedded assets.
 */
#include <gtest/gtest.h>

#include <optional>

#include "commands/player.hpp"
#include "embed/player_server.hpp"
#include "lib/assets.hpp"
#include "lib/dispatch.hpp"
#include "support/dispatch.hpp"
#include "support/skip.hpp"

using namespace qlr;

using test::Capture;
using test::InlineApp;

TEST(PlayerCommand, AnswersTheServersPortAsANumber) {
    InlineApp app;
    const Command* cmd = find_command("player_port");
    ASSERT_NE(cmd, nullptr);
    EXPECT_EQ(cmd->kind, CommandKind::Sync);

    auto first = std::make_shared<Capture>();
    run_command(*cmd, app, Invocation{"player_port", "{}", false, first});
    ASSERT_TRUE(first->ok.has_value()) << first->err.value_or("");
    // Starting again hands back the port already being served, so the test can learn it
    // independently of the command.
    auto port = embed::start_player_server();
    ASSERT_TRUE(port.has_value());
    EXPECT_EQ(first->ok->json_text(), std::to_string(*port));

    auto second = std::make_shared<Capture>();
    run_command(*cmd, app, Invocation{"player_port", "{}", false, second});
    ASSERT_TRUE(second->ok.has_value());
    EXPECT_EQ(second->ok->json_text(), first->ok->json_text());
}

TEST(PlayerCommand, ServedPageIsTheEmbeddedAsset) {
    if (embedded_assets().empty()) QLR_CANNOT_RUN("no page build was embedded");
    auto asset = serve_asset("/player.html");
    ASSERT_TRUE(asset.has_value());
    // The path is compared before the bytes, so an answer holding another asset is reported as a
    // missing player page.
    ASSERT_EQ(asset->path, "/player.html") << "the page build has no player page";
    EXPECT_EQ(std::string(asset->bytes.begin(), asset->bytes.end()), embed::player_page());
}
