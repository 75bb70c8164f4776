// The relay round and the connection check against the loopback fake relay.

#include <future>

#include "cindral/app.hpp"
#include "fakes/relay_fake.hpp"
#include "fakes/scripted_server.hpp"
#include "relay/round.hpp"
#include "relay_env.hpp"
#include "sync/context.hpp"
#include "../cindral-sync/file_checks.hpp"

namespace qlr::relay {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::get_file;
using test::header;
using test::kDev;
using test::kDs;
using test::line;
using test::put_file;
using testing::FakeRelay;

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new test::RelayEnv);

struct Round : ::testing::Test {
    test::Root root;
    FakeRelay relay;
    std::string url;
    void SetUp() override {
        url = relay.start();
        keychain_delete("relay");
    }
    RelayConfig cfg() {
        auto c = relay_setup(root.text(), kDs, url);
        EXPECT_TRUE(c) << (c ? "" : c.error().text);
        return *c;
    }
    Result<RoundResult> round() { return relay_round(root.text(), kDs, url); }
    fs::path state_path() { return cfg().state_file; }
    std::string tag() { return folder_tag(cfg().log_dir); }
    void own_log(const std::string& text) { put_file(root.log(std::string(kDev) + ".jsonl"), text); }
};

std::string stamp_s(int n) {  // distinct, ordered stamps of this device
    return fmt::format("2024-01-01T00:{:02}:{:02}.000Z/{:04}/{}", n / 60 % 60, n % 60, n / 3600, kDev);
}
std::string own_line(int n) { return fmt::format(R"({{"r":"n{}","f":"name","v":"v{}","t":"{}"}})", n, n, stamp_s(n)); }

TEST_F(Round, NoOwnLogPushesNothingAndStillPulls) {
    relay.add("qlr.library", "phone-1", line("a", "1", 1, 0, "phone-1"));
    relay.add("other.ds", "phone-1", line("z", "1", 2, 0, "phone-1"));
    relay.add("qlr.library", "phone-1", line("b", "2", 3, 0, "phone-1"), "hint");
    relay.add("qlr.library", "tab-2", line("c", "3", 4, 0, "tab-2"), "");
    auto r = round();
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->up, 0u);
    EXPECT_EQ(r->down, 2u);
    EXPECT_FALSE(r->gap);
    EXPECT_TRUE(relay.pushes().empty());
    EXPECT_EQ(get_file(root.log("phone-1.jsonl")), header("phone-1") + "\n" + line("a", "1", 1, 0, "phone-1") + "\n");
    EXPECT_TRUE(fs::exists(root.log("tab-2.jsonl")));
    EXPECT_EQ(get_file(state_path()), fmt::format(R"({{"epoch":"e1","acked":"","cursor":4,"folder":"{}"}})", tag()));
    auto pulls = relay.requests("/v1/pull");
    ASSERT_EQ(pulls.size(), 1u);
    EXPECT_EQ(pulls[0].target, "/v1/pull?since=0&ds=qlr.library&limit=1000");
    EXPECT_EQ(pulls[0].header("x-cindral-dev"), kDev);
    EXPECT_EQ(pulls[0].header("User-Agent"), "Quillora/0.6.12");
    EXPECT_FALSE(pulls[0].has("Authorization"));
}

TEST_F(Round, AnOwnLogThatIsALinkOrAFifoIsNeitherReadNorWaitedOn) {
    // Lines of this device in a file elsewhere: a link at the own log's name must not
    // carry them to the relay.
    planted::Outside outside(root.dir / "outside");
    put_file(outside.victim, header(kDev) + "\n" + own_line(1) + "\n");
    const auto before = outside.contents();
    const fs::path own = root.log(std::string(kDev) + ".jsonl");
    planted::link(own, outside.victim);
    relay.add("qlr.library", "phone-1", line("a", "1", 1, 0, "phone-1"));
    auto r = round();
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->up, 0u);
    EXPECT_EQ(r->down, 1u);
    EXPECT_TRUE(relay.pushes().empty());
    EXPECT_EQ(outside.contents(), before);

    fs::remove(own);
    planted::fifo(own);
    auto again = planted::within_limit([&] { return round(); }, {own});
    ASSERT_TRUE(again) << again.error().text;
    EXPECT_EQ(again->up, 0u);
}

TEST_F(Round, PendingLinesGoOutInOrderedBatchesOfFiveHundred) {
    // 1200 records in scrambled order, a record named "cindral", a header, and a line of
    // another device that found its way into the own log.
    std::string text = header(kDev) + "\n";
    for (int i = 0; i < 1200; ++i) text += own_line((i * 7) % 1200 + 1) + "\r\n";
    text += R"({"r":"cindral","f":"name","v":"x","t":")" + stamp_s(1201) + "\"}\n";
    text += header(kDev) + "\n" + line("p", "1", 1, 0, "phone-1") + "\n";
    own_log(text);
    auto r = round();
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->up, 1201u);
    auto pushes = relay.pushes();
    ASSERT_EQ(pushes.size(), 3u);
    EXPECT_EQ(pushes[0].lines.size(), 500u);
    EXPECT_EQ(pushes[1].lines.size(), 500u);
    EXPECT_EQ(pushes[2].lines.size(), 201u);
    std::vector<std::string> all;
    for (const auto& p : pushes) {
        EXPECT_EQ(p.dev, kDev);
        all.insert(all.end(), p.lines.begin(), p.lines.end());
    }
    for (int i = 0; i < 1200; ++i) EXPECT_EQ(all[static_cast<size_t>(i)], own_line(i + 1));
    EXPECT_EQ(all.back().substr(0, 14), R"({"r":"cindral")");
    auto req = relay.requests("/v1/push").front();
    EXPECT_EQ(req.header("Content-Type"), "application/json");
    EXPECT_EQ(req.header("Content-Encoding"), "gzip");
    EXPECT_EQ(read_relay_state(state_path()).acked, stamp_s(1201));
    // Everything is confirmed: the next round sends nothing.
    auto again = round();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->up, 0u);
    EXPECT_EQ(relay.pushes().size(), 3u);
}

TEST_F(Round, GoneAnswersMoveTheCursorAndReportAGap) {
    relay.configure([](FakeRelay::Config& c) { c.oldest = 5000; });
    auto r = round();
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_TRUE(r->gap);
    auto pulls = relay.requests("/v1/pull");
    ASSERT_EQ(pulls.size(), 2u);
    EXPECT_EQ(pulls[1].target, "/v1/pull?since=4999&ds=qlr.library&limit=1000");
    EXPECT_EQ(read_relay_state(state_path()).cursor, 4999);

    // A 410 without a JSON body means the oldest is 1: the cursor goes to 0.
    write_relay_state(state_path(), State{"e1", "", 30});
    relay.configure([](FakeRelay::Config& c) {
        c.status = 410;
        c.status_body = "gone";
        c.fault_path = "/v1/pull";
    });
    auto g = round();
    ASSERT_TRUE(g) << g.error().text;
    EXPECT_TRUE(g->gap);
    EXPECT_EQ(relay.requests("/v1/pull").size(), 2u + kMaxPulls);
    EXPECT_EQ(read_relay_state(state_path()), (State{"e1", "", 0, std::nullopt, tag()}));
}

TEST_F(Round, EpochChangeDuringPushSendsEveryLineAgain) {
    std::string text = header(kDev) + "\n";
    for (int i = 1; i <= 1000; ++i) text += own_line(i) + "\n";
    own_log(text);
    write_relay_state(state_path(), State{"e0", stamp_s(600), 77});
    relay.configure([](FakeRelay::Config& c) { c.epoch = "e1"; });
    auto r = round();
    ASSERT_TRUE(r) << r.error().text;
    auto pushes = relay.pushes();
    ASSERT_EQ(pushes.size(), 3u);
    EXPECT_EQ(pushes[0].lines.size(), 400u);  // what was pending against the old epoch
    EXPECT_EQ(pushes[1].lines.front(), own_line(1));  // then all of it, from the start
    EXPECT_EQ(pushes[1].lines.size() + pushes[2].lines.size(), 1000u);
    EXPECT_EQ(r->up, 1400u);
    EXPECT_EQ(relay.requests("/v1/pull").front().target, "/v1/pull?since=0&ds=qlr.library&limit=1000");
    // Everything went again after the change, so the whole log counts as sent.
    EXPECT_EQ(read_relay_state(state_path()), (State{"e1", stamp_s(1000), 1400, push_mark(text), tag()}));
}

// A second change in the same round: the lines sent before it may be missing there, so
// the next round sends every line again.
TEST_F(Round, ASecondEpochChangeDuringPushLeavesEverythingToSendAgain) {
    std::string text = header(kDev) + "\n";
    for (int i = 1; i <= 1000; ++i) text += own_line(i) + "\n";
    own_log(text);
    write_relay_state(state_path(), State{"e0", stamp_s(600), 77});
    relay.configure([](FakeRelay::Config& c) {
        c.push_epochs = {"e1", "e1"};  // the restart's second batch then hears e2
        c.epoch = "e2";
    });
    auto r = round();
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->up, 1400u);
    const State after = read_relay_state(state_path());
    EXPECT_EQ(after.epoch, "e2");
    EXPECT_EQ(after.acked, "");
    EXPECT_EQ(after.pushed, std::nullopt);
    auto again = round();
    ASSERT_TRUE(again) << again.error().text;
    EXPECT_EQ(again->up, 1000u);
    EXPECT_EQ(read_relay_state(state_path()).pushed, push_mark(text));
}

TEST_F(Round, EpochChangeDuringPullStartsThePullOver) {
    write_relay_state(state_path(), State{"e0", stamp_s(5), 50});
    relay.configure([](FakeRelay::Config& c) { c.epoch = "e9"; });
    for (int i = 1; i <= 3; ++i) relay.add("qlr.library", "phone-1", line("a", std::to_string(i), i, 0, "phone-1"));
    auto r = round();
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->down, 3u);
    auto pulls = relay.requests("/v1/pull");
    ASSERT_EQ(pulls.size(), 2u);
    EXPECT_EQ(pulls[0].target, "/v1/pull?since=50&ds=qlr.library&limit=1000");
    EXPECT_EQ(pulls[1].target, "/v1/pull?since=0&ds=qlr.library&limit=1000");
    EXPECT_EQ(read_relay_state(state_path()), (State{"e9", "", 3, std::nullopt, tag()}));
}

// The own lines of the pushes after the first `from`.
std::vector<std::string> pushed_since(const FakeRelay& relay, size_t from) {
    std::vector<std::string> out;
    auto pushes = relay.pushes();
    for (size_t i = from; i < pushes.size(); ++i) out.insert(out.end(), pushes[i].lines.begin(), pushes[i].lines.end());
    return out;
}

// A relay can answer any acknowledgement (broken, or its own clock gone wrong); edits made
// after it, stamped by the clock here, still go.
TEST_F(Round, AnAcknowledgementFromTheFarFutureHoldsBackNoLaterEdit) {
    const std::string far = "9999-12-31T23:59:59.999Z/9999/" + std::string(kDev);
    relay.configure([&](FakeRelay::Config& c) { c.acked_answer = far; });
    std::string text = header(kDev) + "\n" + own_line(1) + "\n";
    own_log(text);
    ASSERT_TRUE(round());
    ASSERT_EQ(read_relay_state(state_path()).acked, far);

    text += own_line(2) + "\n";
    own_log(text);
    auto r = round();
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->up, 1u);
    EXPECT_EQ(pushed_since(relay, 1), std::vector<std::string>{own_line(2)});
    ASSERT_TRUE(round());
    EXPECT_EQ(relay.pushes().size(), 2u);  // sent once
    text += own_line(3) + "\n";
    own_log(text);
    ASSERT_TRUE(round());
    EXPECT_EQ(pushed_since(relay, 2), std::vector<std::string>{own_line(3)});

    // Rewritten as a compaction does (live lines in stamp order), then an edit: nothing tells
    // which of these lines went, so all of them go again.
    own_log(header(kDev) + "\n" + own_line(2) + "\n" + own_line(1) + "\n" + own_line(3) + "\n" + own_line(4) + "\n");
    auto after = round();
    ASSERT_TRUE(after) << after.error().text;
    EXPECT_EQ(pushed_since(relay, 3), (std::vector<std::string>{own_line(1), own_line(2), own_line(3), own_line(4)}));
    ASSERT_TRUE(round());
    EXPECT_EQ(relay.pushes().size(), 4u);
}

// The clock was set years ahead while edits were made and sent, then put right and the
// program started again. The clock does not follow stamps that far out, so the next edit
// is stamped below the ones the relay already holds; it must go all the same.
TEST_F(Round, EditsAfterAClockYearsAheadWasPutRightStillGo) {
    auto ctx = sync::open_sync_context(root.text());
    ASSERT_TRUE(ctx) << ctx.error().text;
    const std::int64_t ahead = cindral::wall_clock_ms() + 40LL * 365 * 86'400'000;
    cindral::ClockCell wrong, right;
    cindral::StoreEnv before_env, after_env;
    before_env.clock = &wrong;
    before_env.now = [=] { return ahead; };
    after_env.clock = &right;
    using Ops = std::vector<cindral::Op>;
    ASSERT_TRUE(cindral::write_ops(ctx->data, ctx->root, kDs, Ops{{"a", "name", "1"}, {"b", "name", "1"}}, before_env));
    auto first = round();
    ASSERT_TRUE(first) << first.error().text;
    ASSERT_EQ(first->up, 2u);
    const std::string acked = read_relay_state(state_path()).acked;

    ASSERT_TRUE(cindral::read_dataset(ctx->data, ctx->root, kDs, after_env));  // the start: the clock looks at the logs
    ASSERT_TRUE(cindral::write_ops(ctx->data, ctx->root, kDs, Ops{{"a", "name", "2"}}, after_env));
    const std::string log = get_file(root.log(std::string(kDev) + ".jsonl"));
    const std::string edit = log.substr(log.rfind('\n', log.size() - 2) + 1, std::string::npos);
    const auto stamp = record_stamp(std::string_view(edit).substr(0, edit.size() - 1));
    ASSERT_TRUE(stamp);
    ASSERT_LT(*stamp, acked);  // the case itself: stamped below what the relay holds

    auto r = round();
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->up, 1u);
    EXPECT_EQ(pushed_since(relay, 1), std::vector<std::string>{edit.substr(0, edit.size() - 1)});
    ASSERT_TRUE(round());
    EXPECT_EQ(relay.pushes().size(), 2u);
}

// A state file of an older version knows only `acked`. It is trusted when it is not ahead of
// the clock (lines after it were stamped later); one ahead, or no stamp at all, could hide
// lines written since, so every own line goes once. After that round nothing goes again.
TEST_F(Round, AStateWithOnlyAnAcknowledgementTrustsItUnlessItIsAhead) {
    own_log(header(kDev) + "\n" + own_line(1) + "\n" + own_line(2) + "\n" + own_line(3) + "\n");
    const std::vector<std::string> all{own_line(1), own_line(2), own_line(3)};
    const struct {
        std::string acked;
        std::vector<std::string> sent;
    } cases[] = {
        {"", all},
        {stamp_s(2), {own_line(3)}},
        {stamp_s(3), {}},
        {"2199-01-01T00:00:00.000Z/0000/" + std::string(kDev), all},
        {"zzz", all},
    };
    for (const auto& c : cases) {
        put_file(state_path(), fmt::format(R"({{"epoch":"e1","acked":{},"cursor":0}})", json(c.acked).dump()));
        const size_t before = relay.pushes().size();
        auto r = round();
        ASSERT_TRUE(r) << r.error().text;
        EXPECT_EQ(pushed_since(relay, before), c.sent) << c.acked;
        const size_t after = relay.pushes().size();
        ASSERT_TRUE(round());
        EXPECT_EQ(relay.pushes().size(), after) << c.acked;
    }
}

// A round that wrote checks the mark's part of the own log, then marks its whole lines: the
// second digest goes on from the first, so the log is hashed once, whether the mark fitted or
// not. Only a mark past the last line feed (a rewritten log) makes the whole lines hashed anew.
TEST(LogPrefixes, TheMarkIsCheckedAndRenewedInOnePassOverTheLog) {
    const std::string two = header(kDev) + "\n" + own_line(1) + "\n" + own_line(2) + "\n";
    const std::string whole = two + own_line(3) + "\n";
    const std::string text = whole + own_line(4).substr(0, 20);  // its last line still being written
    const auto hex_of = [&](size_t bytes) { return to_hex(sha256(text.substr(0, bytes))); };
    const PushMark renewed{static_cast<std::int64_t>(whole.size()), hex_of(whole.size())};
    const auto npos = std::string_view::npos;
    const struct {
        const char* what;
        std::optional<PushMark> mark;
        size_t fresh, hashed;
    } cases[] = {
        {"no mark", std::nullopt, npos, whole.size()},
        {"fits, lines written since", PushMark{std::int64_t(two.size()), hex_of(two.size())}, two.size(), whole.size()},
        {"another log's", PushMark{std::int64_t(two.size()), std::string(64, '0')}, npos, whole.size()},
        {"fits, nothing since", renewed, whole.size(), whole.size()},
        {"past the last line feed", PushMark{std::int64_t(text.size()), hex_of(text.size())}, text.size(),
         text.size() + whole.size()},
        {"longer than the log", PushMark{std::int64_t(text.size() + 1), hex_of(text.size())}, npos, whole.size()},
    };
    for (const auto& c : cases) {
        LogPrefixes log(text);
        const Pushed known = pushed_part(State{"e1", stamp_s(1), 0, c.mark}, log, cindral::wall_clock_ms());
        EXPECT_EQ(known.acked, stamp_s(1)) << c.what;
        EXPECT_EQ(known.fresh, c.fresh) << c.what;
        EXPECT_EQ(push_mark(log), renewed) << c.what;
        EXPECT_EQ(log.hashed(), c.hashed) << c.what;
    }
}

TEST_F(Round, MoreForeverStopsAtTwoHundredRequests) {
    relay.configure([](FakeRelay::Config& c) { c.more_forever = true; });
    auto r = round();
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(relay.requests("/v1/pull").size(), static_cast<size_t>(kMaxPulls));
    EXPECT_EQ(read_relay_state(state_path()).cursor, 200);
}

// A cursor that did not stick would fetch the same records every round: the round says so.
TEST_F(Round, AStateFileThatCannotBeWrittenFailsTheRound) {
    relay.add("qlr.library", "phone-1", line("a", "1", 1, 0, "phone-1"));
    fs::path tmp = state_path();
    tmp.replace_extension("tmp");
    put_file(tmp / "in-the-way", "");
    auto r = round();
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().text.empty());
    EXPECT_EQ(read_relay_state(state_path()).cursor, 0);
    fs::remove_all(tmp);
    auto again = round();
    ASSERT_TRUE(again) << again.error().text;
    EXPECT_EQ(read_relay_state(state_path()).cursor, 1);
}

TEST_F(Round, AFailedPullLeavesTheStateFileByteIdentical) {
    own_log(header(kDev) + "\n" + own_line(1) + "\n");
    write_relay_state(state_path(), State{"e1", "", 3});
    const std::string before = get_file(state_path());
    relay.configure([](FakeRelay::Config& c) {
        c.status = 500;
        c.fault_path = "/v1/pull";
    });
    auto r = round();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "중계 500: broken");
    EXPECT_EQ(relay.pushes().size(), 1u);
    EXPECT_EQ(get_file(state_path()), before);
    // Not confirmed, so the next round pushes the same line again.
    relay.configure([](FakeRelay::Config& c) { c.status = 0; });
    ASSERT_TRUE(round());
    EXPECT_EQ(relay.pushes().size(), 2u);
    EXPECT_EQ(relay.pushes()[1].lines, std::vector<std::string>{own_line(1)});
}

TEST_F(Round, ARelayThatNeverEndsItsAnswerIsGivenUpAfterTheRoundTimeOut) {
    // A byte now and then never lets the relay go silent for the read time-out; every sync
    // pass waits for its round, so the whole answer has its own bound, here a short one.
    const Tuning saved = tuning();
    Tuning quick = saved;
    quick.read_timeout = std::chrono::milliseconds(1000);
    quick.round_timeout = std::chrono::milliseconds(2000);
    set_tuning(quick);
    relay.configure([](FakeRelay::Config& c) {
        c.trickle = true;
        c.fault_path = "/v1/pull";
    });
    auto running = std::async(std::launch::async, [&] { return round(); });
    const bool ended = running.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    relay.configure([](FakeRelay::Config& c) { c.trickle = false; });  // lets a round that hangs go
    set_tuning(saved);
    ASSERT_TRUE(ended) << "the round still waits for the answer";
    auto r = running.get();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text.starts_with("중계에 닿지 못함: ")) << r.error().text;
    EXPECT_NE(r.error().text.find("timed out"), std::string::npos) << r.error().text;
    EXPECT_EQ(relay.requests("/v1/pull").size(), 1u);
}

TEST_F(Round, FaultsReadAsUnreachableOrRefused) {
    // A relay that goes silent is given up after the read time-out, here a short one.
    const Tuning saved = tuning();
    Tuning quick = saved;
    quick.read_timeout = std::chrono::milliseconds(1000);
    set_tuning(quick);
    relay.configure([](FakeRelay::Config& c) { c.stall = true; });
    const auto t0 = std::chrono::steady_clock::now();
    auto stalled = round();
    set_tuning(saved);
    ASSERT_FALSE(stalled);
    EXPECT_TRUE(stalled.error().text.starts_with("중계에 닿지 못함: ")) << stalled.error().text;
    // Far below the program's own 30 s, with room for a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));

    relay.configure([](FakeRelay::Config& c) {
        c.stall = false;
        c.reset = true;
    });
    auto reset = round();
    ASSERT_FALSE(reset);
    EXPECT_TRUE(reset.error().text.starts_with("중계에 닿지 못함: ")) << reset.error().text;

    relay.configure([](FakeRelay::Config& c) {
        c.reset = false;
        c.status = 200;
        c.status_body = "<html>ok</html>";
    });
    auto not_json = round();
    ASSERT_FALSE(not_json);
    EXPECT_TRUE(not_json.error().text.starts_with("중계에 닿지 못함: ")) << not_json.error().text;

    relay.configure([](FakeRelay::Config& c) {
        c.status = 0;
        c.token = "tok-1";
    });
    EXPECT_EQ(round().error().text, "중계 401: bad token");
    ASSERT_TRUE(keychain_set("relay", "tok-1"));
    ASSERT_TRUE(round());
    EXPECT_EQ(relay.requests("/v1/pull").back().header("Authorization"), "Bearer tok-1");

    EXPECT_TRUE(relay_round(root.text(), kDs, testing::refused_address()).error().text.starts_with("중계에 닿지 못함: "));
}

TEST_F(Round, TokenIsNotCarriedAcrossARedirectToAnotherHost) {
    ASSERT_TRUE(keychain_set("relay", "tok-2"));
    testing::ScriptedServer front;
    const std::string front_url = front.start();
    front.on("/v1/health", testing::Reply::status_only(307).header("Location", "http://localhost:" +
                                                                                   std::to_string(std::stoi(url.substr(url.rfind(':') + 1))) +
                                                                                   "/v1/health"));
    front.on("/v1/pull", testing::Reply::json("{}"));
    auto v = relay_check(root.text(), kDs, front_url);
    ASSERT_TRUE(v) << v.error().text;
    EXPECT_EQ(*v, "fake-1.0");
    EXPECT_EQ(front.requests("/v1/health").front().header("Authorization"), "Bearer tok-2");
    auto behind = relay.requests("/v1/health");
    ASSERT_EQ(behind.size(), 1u);
    EXPECT_FALSE(behind[0].has("Authorization"));
}

TEST_F(Round, CheckAnswersTheVersion) {
    EXPECT_EQ(relay_check(root.text(), kDs, url), "fake-1.0");
    auto access = relay.requests("/v1/pull");
    ASSERT_EQ(access.size(), 1u);
    EXPECT_EQ(access[0].target, "/v1/pull?since=0&limit=1&ds=qlr.library");
    relay.configure([](FakeRelay::Config& c) { c.health = R"({"ver":3})"; });
    EXPECT_EQ(relay_check(root.text(), kDs, url), "?");
    // A relay that trimmed its oldest lines answers 410 to since=0 and still works.
    relay.configure([](FakeRelay::Config& c) { c.access_status = 410; });
    EXPECT_EQ(relay_check(root.text(), kDs, url), "?");
    relay.configure([](FakeRelay::Config& c) { c.access_status = 403; });
    EXPECT_EQ(relay_check(root.text(), kDs, url).error().text, "중계 403: access");
    relay.configure([](FakeRelay::Config& c) {
        c.access_status = 0;
        c.health = "not json";
    });
    EXPECT_TRUE(relay_check(root.text(), kDs, url).error().text.starts_with("중계에 닿지 못함: "));
    EXPECT_EQ(relay_check(root.text(), kDs, "relay.example").error().text, kAddressText);
}

TEST_F(Round, AChosenRootThatWentAwayIsNotMadeAgainAndTheCursorStays) {
    // The pulled lines of other devices alone in a root made again would be read as the
    // whole library by every device on that folder.
    test::TempDir parent;
    const fs::path chosen = parent / "Sync";
    fs::create_directories(chosen);
    relay.add("qlr.library", "phone-1", line("a", "1", 1, 0, "phone-1"));
    ASSERT_TRUE(relay_round(chosen.string(), kDs, url));
    relay.add("qlr.library", "phone-1", line("b", "2", 2, 0, "phone-1"));
    fs::remove_all(chosen);
    const fs::path state = relay_setup(chosen.string(), kDs, url)->state_file;
    const std::string cursor = get_file(state);
    const auto before = test::tree(parent.path());
    auto r = relay_round(chosen.string(), kDs, url);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, sync::root_missing_text(chosen));
    EXPECT_EQ(test::tree(parent.path()), before);
    EXPECT_EQ(get_file(state), cursor);

    // The default root in the data folder is this program's own: a round makes it. The cursor
    // was the chosen root's, so both lines come here.
    const fs::path fallback = test::g_data / sync::kDefaultRootName;
    fs::remove_all(fallback);
    auto made = relay_round("", kDs, url);
    ASSERT_TRUE(made) << made.error().text;
    EXPECT_EQ(made->down, 2u);
    EXPECT_TRUE(fs::is_regular_file(fallback / kDs / "log" / "phone-1.jsonl"));
    fs::remove_all(fallback);
}

// After a change of sync folder, a round of the old folder still out (or its stream) takes
// lines into that folder. The cursor it moves must not make the new folder skip them.
TEST_F(Round, ACursorAnOldFolderMovedOnDoesNotSkipLinesForTheNewOne) {
    test::Root old_root;
    const std::string a = line("a", "1", 1, 0, "phone-1"), b = line("b", "2", 2, 0, "phone-1");
    relay.add("qlr.library", "phone-1", a);
    ASSERT_TRUE(relay_round(old_root.text(), kDs, url));
    put_file(root.log("phone-1.jsonl"), get_file(old_root.log("phone-1.jsonl")));  // the folder's copy
    ASSERT_TRUE(round());
    EXPECT_EQ(read_relay_state(state_path()).cursor, 1);

    relay.add("qlr.library", "phone-1", b);
    auto late = relay_round(old_root.text(), kDs, url);  // the old folder's round, left running
    ASSERT_TRUE(late) << late.error().text;
    EXPECT_EQ(late->down, 1u);
    // The relay has let go of line 1 meanwhile: what it lacks came with the folder's copy.
    relay.configure([](FakeRelay::Config& c) { c.oldest = 2; });
    auto r = round();
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->down, 1u);
    EXPECT_FALSE(r->gap) << "no line is missing here for the relay's trimming";
    EXPECT_EQ(get_file(root.log("phone-1.jsonl")), header("phone-1") + "\n" + a + "\n" + b + "\n");
    EXPECT_EQ(read_relay_state(state_path()), (State{"e1", "", 2, std::nullopt, tag()}));
    // A state file of an older version, without a folder, is taken as this folder's.
    put_file(state_path(), R"({"epoch":"e1","acked":"","cursor":2})");
    relay.add("qlr.library", "phone-1", line("c", "3", 3, 0, "phone-1"));
    ASSERT_TRUE(round());
    EXPECT_EQ(relay.requests("/v1/pull").back().target, "/v1/pull?since=2&ds=qlr.library&limit=1000");
}

TEST_F(Round, AFolderChangeAfterTheRelayLetGoOfLinesNoFolderTookIsAGap) {
    // The device was away while the relay trimmed lines its old folder never took, and the
    // sync folder changed before a round of the old folder met that: the lines are in neither.
    test::Root old_root;
    relay.add("qlr.library", "phone-1", line("a", "1", 1, 0, "phone-1"));
    ASSERT_TRUE(relay_round(old_root.text(), kDs, url));
    relay.add("qlr.library", "phone-1", line("b", "2", 2, 0, "phone-1"));
    relay.add("qlr.library", "phone-1", line("c", "3", 3, 0, "phone-1"));
    relay.configure([](FakeRelay::Config& c) { c.oldest = 3; });
    auto r = round();
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_TRUE(r->gap) << "line 2 went into no folder";
    EXPECT_EQ(r->down, 1u);
    EXPECT_EQ(read_relay_state(state_path()).cursor, 3);
}

TEST_F(Round, CommandsThroughTheDispatcher) {
    test::ThreadedApp app;
    relay.add("qlr.library", "phone-1", line("a", "1", 1, 0, "phone-1"));
    auto cap = std::make_shared<test::Capture>();
    ASSERT_TRUE(dispatch_command(app, Invocation{"relay_round", json{{"root", root.text()}, {"ds", kDs}, {"url", url}}.dump(), false, cap}));
    app.join();
    ASSERT_TRUE(cap->ok) << cap->err.value_or("");
    EXPECT_EQ(cap->ok->json_text(), R"({"up":0,"down":1,"gap":false})");
    EXPECT_EQ(test::invoke(app, "relay_check", {{"root", root.text()}, {"ds", kDs}, {"url", url}}), json("fake-1.0"));
    EXPECT_EQ(test::invoke(app, "relay_round", {{"root", root.text()}, {"ds", kDs}}),
              test::err("invalid args `url` for command `relay_round`: command relay_round missing required key url"));
}

}  // namespace
}  // namespace qlr::relay
