#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "shell/events.hpp"

using namespace qlr;
using namespace qlr::shell;

namespace {
struct RecordingApp : App {
    std::mutex m;
    std::vector<std::pair<std::uint64_t, std::string>> sent;
    // Runs the task on the calling thread, so it has finished when spawn returns.
    void spawn(std::function<void()> t) override { t(); }
    void emit(std::string_view, std::string) override {}
    void send_to_channel(std::uint64_t id, std::string msg) override {
        // Emitters on several threads can arrive here at once.
        std::lock_guard l(m);
        sent.emplace_back(id, std::move(msg));
    }
};
}  // namespace

TEST(EventHub, DeliversToListenersOfTheEventOnly) {
    EventHub hub;
    RecordingApp app;
    auto a = hub.listen("relay-changed", 7);
    hub.listen("opened-urls", 8);
    hub.emit(app, "relay-changed", R"({"count":3})");
    ASSERT_EQ(app.sent.size(), 1u);
    EXPECT_EQ(app.sent[0].first, 7u);
    // The payload goes in as raw JSON, so the object is not quoted.
    EXPECT_EQ(app.sent[0].second, R"({"event":"relay-changed","id":)" + std::to_string(a) + R"(,"payload":{"count":3}})");
    hub.unlisten("relay-changed", a);
    hub.emit(app, "relay-changed", "1");
    EXPECT_EQ(app.sent.size(), 1u);
    EXPECT_EQ(hub.listeners("opened-urls"), 1u);
}

TEST(EventHub, EmittersOnManyThreadsKeepOneOrderForEveryListener) {
    EventHub hub;
    RecordingApp app;
    hub.listen("e", 1);
    hub.listen("e", 2);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // The numbers never repeat (thread 3 sends 3000 to 3199), so any swap between the
            // listeners shows.
            for (int i = 0; i < 200; ++i) hub.emit(app, "e", std::to_string(t * 1000 + i));
        });
    for (auto& th : threads) th.join();
    std::vector<std::string> one, two;
    // The text before the payload holds the listener's id, which differs, so it is cut off before
    // comparing.
    for (auto& [id, msg] : app.sent) (id == 1 ? one : two).push_back(msg.substr(msg.find("payload")));
    EXPECT_EQ(one.size(), 800u);
    EXPECT_EQ(one, two);
}

TEST(EventHub, EventNames) {
    for (const char* ok : {"relay-changed", "opened-urls", "shell://close-requested", "a_b/c:d"})
        EXPECT_TRUE(valid_event_name(ok)) << ok;
    for (const char* no : {"", "has space", "quote\"", "semi;colon"}) EXPECT_FALSE(valid_event_name(no)) << no;
}
