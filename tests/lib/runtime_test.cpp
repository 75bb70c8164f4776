// The program's runtime with the commands on it: which work may hold which workers. Every
// outside service here holds its requests until the test lets it go, so nothing depends on
// how fast the machine is.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fakes/relay_fake.hpp"
#include "fakes/scripted_server.hpp"
#include "lib/dispatch.hpp"
#include "lib/runtime.hpp"
#include "support/data_dir.hpp"
#include "support/dispatch.hpp"
#include "support/services.hpp"

namespace qlr {
namespace {

using nlohmann::json;
using testing::FakeRelay;
using testing::Reply;
using testing::ScriptedServer;

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new test::DataDirEnv);

// The shell's runtime as on a two-core machine: four workers for the user's commands.
class PoolApp : public App {
public:
    void spawn(std::function<void()> task) override { runtime_.spawn(std::move(task)); }
    void spawn_background(std::function<void()> task) override { runtime_.spawn_background(std::move(task)); }
    void spawn_sync(std::function<void()> task) override { runtime_.spawn_sync(std::move(task)); }
    void emit(std::string_view, std::string) override {}
    void send_to_channel(std::uint64_t, std::string) override {}

private:
    Runtime runtime_{4};
};

// Waits for `pred`; the limit only keeps a broken build from hanging.
template <class F>
bool eventually(F pred) {
    for (int i = 0; i < 6000; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::shared_ptr<test::Capture> send(App& app, std::string name, const json& args, bool background = false) {
    auto cap = std::make_shared<test::Capture>();
    Invocation inv{std::move(name), args.dump(), false, cap};
    inv.background = background;
    EXPECT_TRUE(dispatch_command(app, std::move(inv)));
    return cap;
}

bool answered(test::Capture& c) {
    std::lock_guard l(c.m);
    return c.ok || c.err;
}

TEST(Runtime, SyncWorkHeldOnItsServicesTakesNoWorkerOfTheUsersCommands) {
    test::TempDir root;
    // Declared before the services, so its workers are joined only once the services have
    // gone and let every held request go.
    PoolApp app;
    // One service for the repository and the AI endpoints; its paths decide what is held.
    ScriptedServer web;
    const std::string base = web.start();
    const test::Endpoints endpoints(json{{"github_api", base}});
    const std::string listing = "/repos/me/lib/contents/apps/qlr/library/log";
    for (const char* held : {"/fill/models", "/first/models"}) web.on(held, Reply{.stall = true});
    web.on(listing, Reply{.stall = true});
    web.on("/second/models", Reply::json(R"({"data":[{"id":"m1"}]})"));
    ASSERT_TRUE(keychain_set("github", "gh-token"));
    FakeRelay relay;
    const std::string url = relay.start();
    relay.configure([](FakeRelay::Config& c) { c.stall = true; });
    struct StopStream {
        App& app;
        ~StopStream() { test::send(app, "relay_stream_stop"); }
    } stop_stream{app};

    // Fills the page started on its own, as many as their pool has workers, all held.
    std::vector<std::shared_ptr<test::Capture>> fills;
    for (unsigned i = 0; i < Runtime::kBackgroundWorkers; ++i)
        fills.push_back(send(app, "ai_list_models", {{"baseUrl", base + "/fill"}, {"keyAccount", ""}}, true));
    ASSERT_TRUE(eventually([&] { return web.count("/fill/models") == Runtime::kBackgroundWorkers; }));

    // A sync pass: the live stream, a relay round and a repository round, each held by its
    // service. None of them waits for a fill to end.
    const json where{{"root", root.path().string()}, {"ds", test::kDs}};
    json relay_args = where;
    relay_args["url"] = url;
    json hub_args = where;
    hub_args.update({{"owner", "me"}, {"repo", "lib"}, {"branch", "main"}, {"dir", ""}});
    ASSERT_EQ(test::invoke(app, "relay_stream_start", relay_args), json(nullptr));
    auto round = send(app, "relay_round", relay_args);
    auto hub = send(app, "libsync_gh", hub_args);
    ASSERT_TRUE(eventually([&] { return relay.requests("/v1/stream").size() == 1 && relay.requests().size() >= 2; }))
        << "the relay's work waited behind the fills";
    ASSERT_TRUE(eventually([&] { return web.count(listing) == 1; })) << "the repository round waited behind the fills";

    // The user asks for one thing that the service holds, then for another: the second is
    // answered while every piece of background work is still held.
    auto first = send(app, "ai_list_models", {{"baseUrl", base + "/first"}, {"keyAccount", ""}});
    ASSERT_TRUE(eventually([&] { return web.count("/first/models") == 1; }));
    auto second = send(app, "ai_list_models", {{"baseUrl", base + "/second"}, {"keyAccount", ""}});
    ASSERT_TRUE(eventually([&] { return answered(*second); })) << "the user's request waited behind the sync pass";
    EXPECT_EQ(second->text(), R"(ok:["m1"])");
    // Had the sync pass taken the user's workers, the request would have been answered only
    // once a held request gave up on its service and let a worker go.
    for (auto* held : {&round, &hub, &first})
        EXPECT_FALSE(answered(**held)) << "a held request ended first: " << (*held)->text();
    for (auto& f : fills) EXPECT_FALSE(answered(*f)) << f->text();
}

}  // namespace
}  // namespace qlr
