// The live stream task and its two inline commands, against the loopback fake relay.

#include <sys/inotify.h>
#include <unistd.h>

#include <fmt/ranges.h>

#include <algorithm>
#include <thread>

#include "commands/relay.hpp"
#include "fakes/relay_fake.hpp"
#include "fakes/scripted_server.hpp"
#include "relay/stream.hpp"
#include "relay_env.hpp"
#include "support/gated_keychain.hpp"

namespace qlr::relay {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::get_file;
using test::header;
using test::kDev;
using test::kDs;
using test::line;
using testing::FakeRelay;
using namespace std::chrono_literals;

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new test::RelayEnv);

// How long a state is waited for: ample for a busy machine, only spent when a test fails.
constexpr auto kLimit = 30s;

std::string op_event(std::int64_t seq, std::string_view dev, std::string_view l, std::string_view kind = "op") {
    return fmt::format("event: {}\ndata: {}\n\n", kind, json{{"seq", seq}, {"kind", kind}, {"dev", dev}, {"line", l}}.dump());
}

// A stream task on a thread of its own with a generation counter of the test's own.
struct Stream : ::testing::Test {
    test::Root root;
    FakeRelay relay;
    std::string url;
    test::ThreadedApp app;
    std::atomic<std::uint64_t> gen{1};
    std::thread task;
    Tuning saved = tuning();

    void SetUp() override { url = relay.start(); }
    void TearDown() override {
        stop();
        set_tuning(saved);
    }
    RelayConfig cfg() { return *relay_setup(root.text(), kDs, url); }
    std::string tag() { return folder_tag(cfg().log_dir); }
    std::string state_text(std::string_view epoch, std::int64_t cursor) {
        return fmt::format(R"({{"epoch":"{}","acked":"","cursor":{},"folder":"{}"}})", epoch, cursor, tag());
    }
    void start() {
        task = std::thread([this, c = cfg()] { relay_stream_task(app, c, 1, gen); });
    }
    void stop() {
        gen.fetch_add(1);
        if (task.joinable()) task.join();
    }
    // The payloads of one of the two events the stream sends, in order.
    std::vector<std::string> told(std::string_view event) {
        std::vector<std::string> out;
        for (const auto& [name, payload] : app.events()) {
            EXPECT_TRUE(name == "relay-changed" || name == "relay-stream") << name;
            if (name == event) out.push_back(payload);
        }
        return out;
    }
    std::vector<std::string> changed() { return told("relay-changed"); }
    // Waits until "relay-changed" was sent `n` times.
    bool wait_changed(std::size_t n) {
        return app.wait_events([n](const auto& e) { return std::ranges::count(e, std::string("relay-changed"), &test::ThreadedApp::Events::value_type::first) >= static_cast<std::ptrdiff_t>(n); }, kLimit);
    }
    bool wait_file(const fs::path& p, const std::string& want) {
        const auto end = std::chrono::steady_clock::now() + kLimit;
        while (std::chrono::steady_clock::now() < end) {
            if (get_file(p) == want) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
};

TEST_F(Stream, LinesAppendAndNotifyHintsAndKnownLinesOnlyMoveTheCursor) {
    start();
    ASSERT_TRUE(relay.wait_until([&] { return relay.open_streams() == 1; }, kLimit));
    EXPECT_EQ(relay.requests("/v1/stream").front().target, "/v1/stream?since=0&ds=qlr.library");
    EXPECT_EQ(relay.requests("/v1/stream").front().header("x-cindral-dev"), kDev);
    EXPECT_FALSE(relay.requests("/v1/stream").front().has("User-Agent"));
    const std::string a = line("a", "1", 1, 0, "phone-1");
    relay.add("qlr.library", "phone-1", a);
    ASSERT_TRUE(wait_changed(1));
    EXPECT_EQ(changed(), std::vector<std::string>{"1"});
    EXPECT_EQ(get_file(root.log("phone-1.jsonl")), header("phone-1") + "\n" + a + "\n");
    EXPECT_EQ(read_relay_state(cfg().state_file).cursor, 1);

    relay.add("qlr.library", "phone-1", "", "hint");
    relay.add("qlr.library", "phone-1", a);  // already held
    ASSERT_TRUE(wait_file(cfg().state_file, state_text("", 3)));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(changed().size(), 1u);
    EXPECT_EQ(get_file(root.log("phone-1.jsonl")), header("phone-1") + "\n" + a + "\n");

    // Stopping ends the task while the relay is silent.
    const auto t0 = std::chrono::steady_clock::now();
    stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);  // well inside the 60 s the silence would last
    EXPECT_TRUE(relay.wait_until([&] { return relay.open_streams() == 0; }, kLimit));
}

TEST_F(Stream, EventsAndCharactersSplitAcrossChunks) {
    const std::string b = line("b", "한글", 2, 0, "phone-1");
    const std::string c = line("c", "x", 3, 0, "tab-2");
    const std::string ev_b = op_event(4, "phone-1", b), ev_c = op_event(5, "tab-2", c);
    const size_t han = ev_b.find("한") + 1;  // inside the first character's bytes
    write_relay_state(cfg().state_file, State{"e1", "", 3});
    relay.configure([&](FakeRelay::Config& k) {
        k.stream_script = {op_event(2, "phone-1", line("old", "x", 1, 0, "phone-1")), ev_b.substr(0, han),
                           ev_b.substr(han, 20), ev_b.substr(han + 20) + ev_c};
    });
    start();
    ASSERT_TRUE(wait_changed(1));
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(changed(), std::vector<std::string>{"2"});  // both lines of the last chunk together
    EXPECT_EQ(get_file(root.log("phone-1.jsonl")), header("phone-1") + "\n" + b + "\n");  // seq 2 was below the cursor
    EXPECT_EQ(get_file(root.log("tab-2.jsonl")), header("tab-2") + "\n" + c + "\n");
    EXPECT_EQ(read_relay_state(cfg().state_file), (State{"e1", "", 5, std::nullopt, tag()}));
    EXPECT_EQ(relay.requests("/v1/stream").front().target, "/v1/stream?since=3&ds=qlr.library");
}

TEST_F(Stream, EventsWithCrlfLineEndsAreRead) {
    // A proxy on the way may send every line end as CRLF, the blank line between events too.
    auto crlf = [](std::string s) {
        for (size_t at = s.find('\n'); at != std::string::npos; at = s.find('\n', at + 2)) s.replace(at, 1, "\r\n");
        return s;
    };
    const std::string a = line("a", "1", 1, 0, "phone-1");
    const std::string b = line("b", "2", 2, 0, "tab-2");
    const std::string ev = crlf(op_event(1, "phone-1", a) + ": idle\n\n" + op_event(2, "tab-2", b));
    relay.configure([&](FakeRelay::Config& k) {
        // Cut between a carriage return and its line feed; the stream then ends, so no
        // line-feed-only comment of the fake's own follows.
        k.stream_script = {ev.substr(0, ev.size() - 1), ev.substr(ev.size() - 1)};
        k.stream_end_after_script = true;
    });
    start();
    ASSERT_TRUE(wait_file(cfg().state_file, state_text("", 2)));
    EXPECT_EQ(get_file(root.log("phone-1.jsonl")), header("phone-1") + "\n" + a + "\n");
    EXPECT_EQ(get_file(root.log("tab-2.jsonl")), header("tab-2") + "\n" + b + "\n");
    EXPECT_FALSE(changed().empty());
}

TEST_F(Stream, ForgedLinesAreRefused) {
    const std::string good = line("g", "1", 1, 0, "phone-1");
    relay.configure([&](FakeRelay::Config& k) {
        k.stream_script = {op_event(1, "phone-1", good + "\n" + line("h", "1", 2, 0, "phone-1")),
                           op_event(2, "phone-1", R"({"cindral":"log","v":2,"ds":"qlr.library","dev":"phone-1"})"),
                           op_event(3, "phone-1", line("i", "1", 3, 0, "tab-2")),
                           op_event(4, kDev, line("j", "1", 4, 0, kDev)),
                           op_event(5, "phone-1", good)};
    });
    start();
    ASSERT_TRUE(wait_changed(1));
    EXPECT_EQ(changed(), std::vector<std::string>{"1"});
    EXPECT_EQ(get_file(root.log("phone-1.jsonl")), header("phone-1") + "\n" + good + "\n");
    EXPECT_FALSE(fs::exists(root.log("tab-2.jsonl")));
    EXPECT_FALSE(fs::exists(root.log(std::string(kDev) + ".jsonl")));
}

TEST_F(Stream, ANewerCursorWrittenMeanwhileIsNeverMovedBack) {
    write_relay_state(cfg().state_file, State{"e1", "", 5});
    const std::string a = line("a", "1", 1, 0, "phone-1");
    relay.configure([&](FakeRelay::Config& k) {
        k.stream_script = {": hello\n\n", op_event(7, "phone-1", a)};
        k.chunk_gap = 400ms;
    });
    start();
    ASSERT_TRUE(relay.wait_until([&] { return relay.open_streams() == 1; }, kLimit));
    write_relay_state(cfg().state_file, State{"e1", "x", 100});  // a relay round got further
    ASSERT_TRUE(wait_changed(1));
    EXPECT_EQ(read_relay_state(cfg().state_file), (State{"e1", "x", 100}));
    EXPECT_EQ(get_file(root.log("phone-1.jsonl")), header("phone-1") + "\n" + a + "\n");
}

// The pauses a stream task takes, in back-off units, until it has taken `n`.
struct Pauses {
    std::mutex m;
    std::vector<long> units;
};

// Lines that arrived are kept and told even when the cursor cannot be written; the stream then
// ends as a failure and asks again from the cursor on disk.
TEST_F(Stream, ACursorThatCannotBeWrittenEndsTheStreamAsAFailure) {
    const std::string a = line("a", "1", 1, 0, "phone-1");
    relay.configure([&](FakeRelay::Config& k) { k.stream_script = {op_event(1, "phone-1", a)}; });
    fs::path tmp = cfg().state_file;
    tmp.replace_extension("tmp");
    test::put_file(tmp / "in-the-way", "");
    auto pauses = std::make_shared<Pauses>();
    Tuning t = saved;
    t.sleep = [pauses, unit = saved.backoff_unit](std::chrono::milliseconds d) {
        std::lock_guard g(pauses->m);
        pauses->units.push_back(static_cast<long>(d / unit));
    };
    set_tuning(t);
    start();
    const bool again = relay.wait_until([&] { return relay.requests("/v1/stream").size() >= 3; }, kLimit);
    stop();
    ASSERT_TRUE(again) << "the stream was not asked for again";
    EXPECT_EQ(get_file(root.log("phone-1.jsonl")), header("phone-1") + "\n" + a + "\n");
    EXPECT_EQ(changed(), std::vector<std::string>{"1"}) << "told once; the line again is known";
    // Failures back off (a clean end would pause one step each time).
    {
        std::lock_guard g(pauses->m);
        ASSERT_GE(pauses->units.size(), 2u);
        EXPECT_EQ(std::vector<long>(pauses->units.begin(), pauses->units.begin() + 2), (std::vector<long>{1, 2}));
    }
    auto streams = relay.requests("/v1/stream");
    EXPECT_EQ(streams[1].target, streams[0].target) << "asked again from the cursor on disk";
    const auto states = told("relay-stream");
    ASSERT_GE(states.size(), 2u);
    EXPECT_EQ(json::parse(states[1]), json({{"live", false}, {"error", "중계 상태를 저장하지 못함"}})) << "the page is told why";
}

TEST_F(Stream, ThePageIsToldOfEachFailedAttemptAndOfTheStreamBackUp) {
    relay.configure([](FakeRelay::Config& k) {
        k.status = 503;
        k.fault_path = "/v1/stream";
    });
    const std::string a = line("a", "1", 1, 0, "phone-1");
    auto pauses = std::make_shared<Pauses>();
    Tuning t = saved;
    t.sleep = [&, pauses](std::chrono::milliseconds) {
        std::lock_guard g(pauses->m);
        pauses->units.push_back(0);
        // Refused twice with the same reason, then refused for another, then answered.
        if (pauses->units.size() == 2) relay.configure([](FakeRelay::Config& k) { k.status = 401; });
        if (pauses->units.size() == 3) relay.configure([&](FakeRelay::Config& k) {
            k.status = 0;
            k.stream_script = {op_event(1, "phone-1", a)};
        });
    };
    set_tuning(t);
    start();
    ASSERT_TRUE(wait_changed(1));
    stop();
    const auto states = told("relay-stream");
    ASSERT_EQ(states.size(), 3u) << fmt::format("{}", fmt::join(states, " "));
    EXPECT_EQ(json::parse(states[0]).value("live", true), false);
    EXPECT_TRUE(json::parse(states[0]).value("error", "").starts_with("중계 503: ")) << states[0];
    EXPECT_TRUE(json::parse(states[1]).value("error", "").starts_with("중계 401: ")) << states[1];
    EXPECT_EQ(json::parse(states[2]), json({{"live", true}}));
}

// A reconnect the relay answers and then leaves quiet (no event, no comment) is live: the
// page must not show it as cut until the relay happens to send something.
TEST_F(Stream, AStreamAnsweredButQuietIsToldUp) {
    relay.configure([](FakeRelay::Config& k) {
        k.status = 503;
        k.fault_path = "/v1/stream";
        k.stream_quiet = true;
    });
    Tuning t = saved;
    t.sleep = [&](std::chrono::milliseconds) { relay.configure([](FakeRelay::Config& k) { k.status = 0; }); };
    set_tuning(t);
    start();
    const bool up = app.wait_events([](const auto& e) { return e.size() >= 2; }, kLimit);
    EXPECT_TRUE(relay.wait_until([&] { return relay.open_streams() == 1; }, kLimit)) << "the second attempt is held open";
    stop();
    ASSERT_TRUE(up) << "the quiet stream was never told up";
    const auto states = told("relay-stream");
    ASSERT_EQ(states.size(), 2u) << fmt::format("{}", fmt::join(states, " "));
    EXPECT_TRUE(json::parse(states[0]).value("error", "").starts_with("중계 503: ")) << states[0];
    EXPECT_EQ(json::parse(states[1]), json({{"live", true}}));
    EXPECT_TRUE(changed().empty());
}

TEST_F(Stream, AnUnreachableRelayIsToldOnceNotAtEveryAttempt) {
    auto pauses = std::make_shared<Pauses>();
    Tuning t = saved;
    t.sleep = [this, pauses](std::chrono::milliseconds) {
        std::lock_guard g(pauses->m);
        pauses->units.push_back(0);
        if (pauses->units.size() == 3) gen.fetch_add(1);
    };
    set_tuning(t);
    task = std::thread([this] {
        RelayConfig c = *relay_setup(root.text(), kDs, testing::refused_address());
        relay_stream_task(app, c, 1, gen);
    });
    task.join();
    const auto states = told("relay-stream");
    ASSERT_EQ(states.size(), 1u) << fmt::format("{}", fmt::join(states, " "));
    EXPECT_TRUE(json::parse(states[0]).value("error", "").starts_with("중계에 닿지 못함: ")) << states[0];
}

TEST_F(Stream, RefusedConnectionsBackOffToOneMinute) {
    auto pauses = std::make_shared<Pauses>();
    Tuning t = saved;
    t.sleep = [this, pauses, unit = saved.backoff_unit](std::chrono::milliseconds d) {
        std::lock_guard g(pauses->m);
        pauses->units.push_back(static_cast<long>(d / unit));
        if (pauses->units.size() == 8) gen.fetch_add(1);
    };
    set_tuning(t);
    task = std::thread([this, pauses] {
        RelayConfig c = *relay_setup(root.text(), kDs, testing::refused_address());
        relay_stream_task(app, c, 1, gen);
    });
    task.join();
    EXPECT_EQ(pauses->units, (std::vector<long>{1, 2, 4, 8, 16, 32, 60, 60}));
}

TEST_F(Stream, ACleanEndPausesOneStepAndDoesNotResetLaterFailures) {
    relay.configure([](FakeRelay::Config& k) {
        k.stream_script = {": bye\n\n"};
        k.stream_end_after_script = true;
    });
    auto pauses = std::make_shared<Pauses>();
    Tuning t = saved;
    t.sleep = [this, pauses, unit = saved.backoff_unit](std::chrono::milliseconds d) {
        std::lock_guard g(pauses->m);
        pauses->units.push_back(static_cast<long>(d / unit));
        if (pauses->units.size() == 1) relay.configure([](FakeRelay::Config& k) {
            k.status = 503;
            k.fault_path = "/v1/stream";
        });
        if (pauses->units.size() == 3) gen.fetch_add(1);
    };
    set_tuning(t);
    start();
    task.join();
    EXPECT_EQ(pauses->units, (std::vector<long>{1, 2, 4}));
}

TEST_F(Stream, AnEventThatNeverEndsOverflowsTheBufferAsAFailure) {
    relay.configure([](FakeRelay::Config& k) { k.stream_script = {std::string(200, 'x')}; });
    auto pauses = std::make_shared<Pauses>();
    Tuning t = saved;
    t.stream_buffer_cap = 64;
    t.sleep = [this, pauses, unit = saved.backoff_unit](std::chrono::milliseconds d) {
        std::lock_guard g(pauses->m);
        pauses->units.push_back(static_cast<long>(d / unit));
        if (pauses->units.size() == 2) gen.fetch_add(1);
    };
    set_tuning(t);
    start();
    task.join();
    EXPECT_EQ(pauses->units, (std::vector<long>{1, 2}));
}

TEST_F(Stream, StartAndStopCommands) {
    const json args{{"root", root.text()}, {"ds", kDs}, {"url", url}};
    const std::uint64_t g0 = STREAM_GEN.load();
    EXPECT_EQ(test::invoke(app, "relay_stream_start", args), json(nullptr));
    EXPECT_EQ(test::invoke(app, "relay_stream_start", args), json(nullptr));
    EXPECT_EQ(STREAM_GEN.load(), g0 + 2);
    // Only the second stream stays: the first ends once it sees the generation move on.
    ASSERT_TRUE(app.wait_finished(1, kLimit));
    ASSERT_TRUE(relay.wait_until([&] { return relay.open_streams() == 1; }, kLimit));

    // A refused address leaves the running stream and the counter alone.
    EXPECT_EQ(test::invoke(app, "relay_stream_start", json{{"root", root.text()}, {"ds", kDs}, {"url", "ws://x"}}),
              test::err(kAddressText));
    EXPECT_EQ(STREAM_GEN.load(), g0 + 2);
    EXPECT_EQ(relay.open_streams(), 1);

    EXPECT_EQ(test::invoke(app, "relay_stream_stop", json::object()), json(nullptr));
    EXPECT_EQ(STREAM_GEN.load(), g0 + 3);
    EXPECT_TRUE(relay.wait_until([&] { return relay.open_streams() == 0; }, kLimit));
    app.join();
    EXPECT_EQ(test::invoke(app, "relay_stream_stop", json::object()), json(nullptr));
}

// The start runs on the window's thread: it may look at nothing in the sync folder, which
// is often a network or cloud folder that can take seconds or hang, and the window (and the
// answer of every command) would wait with it. Whatever opens a folder on the way to the logs
// is seen by a watch on it; the task, which may look, is held and never run.
TEST_F(Stream, StartOpensNothingInTheSyncFolder) {
    test::put_file(root.log("phone-1.jsonl"), header("phone-1") + "\n");
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } close_fd{fd};
    fs::path dir = root.dir.path();
    ASSERT_GE(inotify_add_watch(fd, dir.c_str(), IN_OPEN | IN_ACCESS), 0);
    for (const auto& part : fs::relative(root.log("phone-1.jsonl").parent_path(), dir)) {
        dir /= part;
        ASSERT_GE(inotify_add_watch(fd, dir.c_str(), IN_OPEN | IN_ACCESS), 0) << dir;
    }
    struct HeldApp : App {
        std::vector<std::function<void()>> held;
        void spawn(std::function<void()> task) override { held.push_back(std::move(task)); }
        void emit(std::string_view, std::string) override {}
        void send_to_channel(std::uint64_t, std::string) override {}
    } held;

    EXPECT_EQ(test::invoke(held, "relay_stream_start", json{{"root", root.text()}, {"ds", kDs}, {"url", url}}), json(nullptr));
    EXPECT_EQ(held.held.size(), 1u);
    alignas(inotify_event) char events[4096];
    const ssize_t n = ::read(fd, events, sizeof events);
    EXPECT_LT(n, 0) << "the start opened a folder of the sync root";
    // The check still refuses what it can tell without the disk.
    EXPECT_EQ(test::invoke(held, "relay_stream_start", json{{"root", root.text()}, {"ds", "Bad"}, {"url", url}}),
              test::err("bad dataset: Bad"));
    EXPECT_EQ(test::invoke(held, "relay_stream_stop", json::object()), json(nullptr));
}

// The token is read on the task, not by the command: a keychain waiting on an unlock prompt
// delays the stream, never the answer, and the order of starts and stops still decides.
TEST_F(Stream, StartAnswersWhileTheKeychainWaitsAndALaterStopStillWins) {
    auto keys = std::make_shared<test::GatedKeychain>();
    keys->items.put("Quillora-relay", "relay", "tok");
    install_keychain_backend(keys);
    // Whatever fails below, no task stays behind the gate and the shared keychain comes back.
    struct Restore {
        std::shared_ptr<test::GatedKeychain> keys;
        ~Restore() {
            keys->open();
            install_keychain_backend(test::g_keys);
        }
    } restore{keys};
    relay.configure([](FakeRelay::Config& k) { k.token = "tok"; });
    const json args{{"root", root.text()}, {"ds", kDs}, {"url", url}};
    const std::uint64_t g0 = STREAM_GEN.load();

    EXPECT_EQ(test::invoke(app, "relay_stream_start", args), json(nullptr));
    EXPECT_EQ(STREAM_GEN.load(), g0 + 1);
    ASSERT_TRUE(keys->wait_arrivals(1, kLimit));
    // Stopped and started again while the first task still waits for its token.
    EXPECT_EQ(test::invoke(app, "relay_stream_stop", json::object()), json(nullptr));
    EXPECT_EQ(test::invoke(app, "relay_stream_start", args), json(nullptr));
    EXPECT_EQ(STREAM_GEN.load(), g0 + 3);
    EXPECT_TRUE(relay.requests("/v1/stream").empty());
    EXPECT_FALSE(keys->opened_by_itself()) << "the start waited on the keychain";

    keys->open();
    // One stream, the second start's, sent with the token; the first task ends unconnected.
    ASSERT_TRUE(relay.wait_until([&] { return relay.open_streams() == 1; }, kLimit));
    ASSERT_TRUE(app.wait_finished(1, kLimit));
    EXPECT_EQ(relay.requests("/v1/stream").size(), 1u);
    EXPECT_EQ(relay.open_streams(), 1);

    EXPECT_EQ(test::invoke(app, "relay_stream_stop", json::object()), json(nullptr));
    EXPECT_TRUE(relay.wait_until([&] { return relay.open_streams() == 0; }, kLimit));
    app.join();
}

}  // namespace
}  // namespace qlr::relay
