// The ordered lanes, and what they are for: a command that waits on the keychain holds up
// neither the main thread nor the commands of the other lanes, and each lane keeps the
// order in which its commands arrived.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/lanes.hpp"
#include "secrets/keychain.hpp"
#include "support/dispatch.hpp"
#include "support/gated_keychain.hpp"

namespace qlr {
namespace {

using namespace std::chrono_literals;

// Ample for a busy machine; only spent when a check fails.
constexpr auto kLimit = 30s;

TEST(SerialLane, RunsTasksInOrderOnItsOwnThreadWithoutMakingThePosterWait) {
    SerialLane lane;
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    std::mutex m;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    auto record = [&](int i) {
        std::lock_guard l(m);
        order.push_back(i);
        threads.push_back(std::this_thread::get_id());
    };
    lane.post([&, opened] {
        opened.wait();
        record(0);
    });
    // Posting behind a task that waits returns at once.
    for (int i = 1; i < 40; ++i) lane.post([&, i] { record(i); });
    {
        std::lock_guard l(m);
        EXPECT_TRUE(order.empty());
    }
    gate.set_value();
    lane.wait_idle();
    std::vector<int> want(40);
    for (int i = 0; i < 40; ++i) want[i] = i;
    EXPECT_EQ(order, want);
    ASSERT_FALSE(threads.empty());
    EXPECT_NE(threads.front(), std::this_thread::get_id());
    for (auto id : threads) EXPECT_EQ(id, threads.front());
}

TEST(SerialLane, EndingRunsWhatIsStillQueued) {
    int ran = 0;
    {
        SerialLane lane;
        for (int i = 0; i < 20; ++i) lane.post([&] { ++ran; });
    }
    EXPECT_EQ(ran, 20);
}

// What a lane's task hands on under a key (a store's own lane) counts as the lane's: the exit
// waits for the lane, and the last library write runs on its store's lane.
TEST(Lanes, WaitingForALaneWaitsForWhatItsTasksHandedToTheirKeys) {
    std::atomic<bool> ran{false};
    Lanes lanes;
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    lanes.post(Lane::Files, [&, opened] {
        lanes.post(Lane::Files, "library.json", [&ran, opened] {
            opened.wait();
            ran = true;
        });
    });
    // The keyed task is let go once the wait has returned, or after a pause: a wait that
    // returns early finds it not run yet, one that waits is let go in the end.
    std::mutex m;
    std::condition_variable cv;
    bool returned = false;
    std::thread opener([&] {
        std::unique_lock l(m);
        cv.wait_for(l, 500ms, [&] { return returned; });
        gate.set_value();
    });
    lanes.wait_idle(Lane::Files);
    const bool ran_first = ran;
    {
        std::lock_guard l(m);
        returned = true;
    }
    cv.notify_all();
    opener.join();
    EXPECT_TRUE(ran_first) << "the wait returned before a task the lane handed to a key had run";
}

// A page may name stores without end; past 64 keys they share one lane. Nothing of theirs is
// dropped or queued behind a held key's lane, each key keeps its order, and a held key's own
// tasks still wait behind it.
TEST(Lanes, KeysPastTheCapShareOneLaneAndLoseNothing) {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> ran;
    std::vector<std::thread::id> threads;
    auto record = [&](std::string what) {
        {
            std::lock_guard l(m);
            ran.push_back(std::move(what));
            threads.push_back(std::this_thread::get_id());
        }
        cv.notify_all();
    };
    Lanes lanes;
    // After the lanes: should a check fail, the gate goes first and lets the held tasks end.
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    for (int i = 0; i < 64; ++i) lanes.post(Lane::Files, "held-" + std::to_string(i), [opened] { opened.wait(); });
    for (int round = 0; round < 2; ++round)
        for (std::string key : {"late-a", "late-b"})
            lanes.post(Lane::Files, key, [&record, key, round] { record(key + std::to_string(round)); });
    lanes.post(Lane::Files, "held-3", [&record] { record("held-3 again"); });
    {
        std::unique_lock l(m);
        ASSERT_TRUE(cv.wait_for(l, kLimit, [&] { return ran.size() >= 4; })) << "a key past the cap waited behind a held one";
        EXPECT_EQ(ran, (std::vector<std::string>{"late-a0", "late-b0", "late-a1", "late-b1"}));
        for (auto id : threads) EXPECT_EQ(id, threads.front()) << "keys past the cap made lanes of their own";
    }
    gate.set_value();
    lanes.wait_idle(Lane::Files);
    std::lock_guard l(m);
    ASSERT_EQ(ran.size(), 5u);
    EXPECT_EQ(ran.back(), "held-3 again");
}

// Queued commands go to real lanes; async ones to threads of their own.
class LanedApp : public test::ThreadedApp {
public:
    void queue(Lane lane, std::function<void()> task) override { lanes_.post(lane, std::move(task)); }

private:
    Lanes lanes_;
};

class KeychainThatWaits : public testing::Test {
protected:
    void SetUp() override { install_keychain_backend(keys); }
    void TearDown() override {
        keys->open();  // nothing may stay stuck behind the gate when the lanes end
        install_keychain_backend(nullptr);
    }

    std::shared_ptr<test::GatedKeychain> keys = std::make_shared<test::GatedKeychain>();
    LanedApp app;
};

TEST_F(KeychainThatWaits, OtherCommandsAreAnsweredMeanwhileAndItsOwnLaneKeepsOrder) {
    auto status_before = test::send(app, "secrets_status", R"({"accounts":["relay"]})");
    ASSERT_TRUE(keys->wait_arrivals(1, kLimit));
    auto save = test::send(app, "secret_save", R"({"account":"relay","key":" tok "})");
    auto status_after = test::send(app, "secrets_status", R"({"accounts":["relay"]})");

    // The main thread answers at once, and the other lanes are not queued behind the keychain.
    EXPECT_EQ(test::send(app, "app_platform")->text(), R"(ok:"linux")");
    auto stat = test::send(app, "file_stat", R"({"path":"/nonexistent/qlr"})");
    auto sig = test::send(app, "libsync_sig", R"({"root":"","ds":"apps/qlr/library"})");
    ASSERT_TRUE(stat->wait(kLimit));
    EXPECT_EQ(stat->text(), R"(ok:{"exists":false,"size":0,"mtime":0})");
    ASSERT_TRUE(sig->wait(kLimit));
    EXPECT_EQ(sig->text(), "error:data dir not initialised");
    for (auto* waiting : {&status_before, &save, &status_after}) EXPECT_EQ((*waiting)->text(), "unanswered");
    EXPECT_FALSE(keys->opened_by_itself()) << "a keychain command waited on the caller's thread";

    keys->open();
    for (auto* answered : {&status_before, &save, &status_after}) ASSERT_TRUE((*answered)->wait(kLimit));
    // Arrival order: the first status saw no key, the second sees the one saved between them.
    EXPECT_EQ(status_before->text(), R"(ok:[""])");
    EXPECT_EQ(save->text(), "ok:null");
    EXPECT_EQ(status_after->text(), R"(ok:["own"])");
    EXPECT_EQ(keys->items.data("Quillora-relay", "relay"), "tok");
}

}  // namespace
}  // namespace qlr
