/*
 * Checks how a chat answer is built from server-sent events, first on the reader alone and then
 * through whole calls. The reader tests cut encoded chunks at chosen bytes, feed the pieces in
 * order and compare events, state and final text. The call tests hand chat_stream a request, a key
 * reader and an event sink, and compare its result with what the sink gathered. Cancellation goes
 * by request id alone, so it can be asked for from another thread or before the call starts.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "ai/stream.hpp"
#include "fakes/openai_fake.hpp"

using namespace qlr;
using namespace qlr::ai;
using qlr::testing::FakeOpenAi;
using nlohmann::json;
using State = SseReader::State;

namespace {

constexpr std::string_view kKey = "sk-stream-test-key";

struct Events {
    // The cancel test polls the list while the stream's thread appends to it, so both take this
    // lock. Reads made after the call has returned or its thread is joined go without it.
    std::mutex m;
    std::vector<ChatEvent> list;
    EventSink sink() {
        return [this](const ChatEvent& e) {
            std::lock_guard l(m);
            list.push_back(e);
        };
    }
};

// Feeds the pieces in turn and answers the events and the final state.
std::pair<std::vector<ChatEvent>, State> read_all(SseReader& r, const std::vector<std::string>& pieces) {
    std::vector<ChatEvent> events;
    // Each feed overwrites the state, so the caller sees the one after the last piece. Feeding
    // goes on after Done, which lets a case show that late pieces add nothing.
    State s = State::Reading;
    for (const auto& p : pieces) s = r.feed(p, [&](const ChatEvent& e) { events.push_back(e); });
    return {events, s};
}

std::string chunk(std::string content, std::optional<std::string> reasoning = {}) {
    return FakeOpenAi::sse(FakeOpenAi::delta(std::move(content), std::move(reasoning)));
}

ChatEvent delta(std::string t) { return {"delta", std::move(t)}; }
ChatEvent reasoning(std::string t) { return {"reasoning", std::move(t)}; }

KeyReader no_keys() {
    return [](std::string_view) { return std::optional<std::string>{}; };
}
KeyReader the_key() {
    return [](std::string_view) { return std::optional<std::string>(std::string(kKey)); };
}

// cancel_request and is_cancel_marked go by this id, so tests use different ids to keep one test's
// mark from reaching another.
StreamRequest request(std::uint64_t id, std::string base, std::string account = "") {
    StreamRequest r;
    r.id = id;
    r.base = std::move(base);
    r.account = std::move(account);
    r.model = "m";
    r.prompt = "질문";
    return r;
}

}  // namespace

TEST(SseReader, LinesPiecesAndMarkers) {
    const std::string a = chunk("가");
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::vector<ChatEvent> events;
        State state;
    };
    // The rows pin down what counts as a data line: the field name must be lower-case, the space
    // after the colon is optional and a newline must end it. So "DATA:" yields nothing, "data:"
    // with no space yields y, and the unended tail stays unread.
    std::vector<Case> cases = {
        {"line split after two letters", {a.substr(0, 2), a.substr(2)}, {delta("가")}, State::Reading},
        {"two lines in one piece", {chunk("a") + chunk("b")}, {delta("a"), delta("b")}, State::Reading},
        {"done without blank", {chunk("a") + "data:[DONE]\n" + chunk("late")}, {delta("a")}, State::Done},
        {"done with blanks", {"data:  [DONE]  \n", chunk("late")}, {}, State::Done},
        {"upper-case field, event and comment lines",
         {"DATA: " + FakeOpenAi::delta("x").dump() + "\n", "event: message\n", ": keep-alive\n",
          "data:" + FakeOpenAi::delta("y").dump() + "\n"},
         {delta("y")},
         State::Reading},
        {"unterminated last line is not read", {chunk("a"), "data: " + FakeOpenAi::delta("tail").dump()},
         {delta("a")}, State::Reading},
        {"CRLF line ends", {"data: " + FakeOpenAi::delta("c").dump() + "\r\n\r\n"}, {delta("c")}, State::Reading},
        {"not JSON is skipped", {"data: {oops\n", chunk("ok")}, {delta("ok")}, State::Reading},
        {"reasoning before delta", {chunk("answer", "think")}, {reasoning("think"), delta("answer")}, State::Reading},
        {"empty pieces send nothing", {chunk(""), "data: {\"choices\":[]}\n"}, {}, State::Reading},
    };
    for (const auto& c : cases) {
        SseReader r;
        auto [events, state] = read_all(r, c.pieces);
        EXPECT_EQ(events, c.events) << c.name;
        EXPECT_EQ(state, c.state) << c.name;
    }
}

TEST(SseReader, HangulSplitBetweenPiecesStaysWhole) {
    std::string line = chunk("한국어");
    auto at = line.find("\xED\x95\x9C");  // 한
    ASSERT_NE(at, std::string::npos);
    SseReader r;
    // 한 is the three bytes ED 95 9C, and the pieces end after ED and after 95. The reader has to
    // join bytes into a whole line before it parses the JSON.
    auto [events, state] = read_all(r, {line.substr(0, at + 1), line.substr(at + 1, 1), line.substr(at + 2)});
    EXPECT_EQ(events, std::vector<ChatEvent>{delta("한국어")});
    EXPECT_EQ(*r.finish(), "한국어");
}

TEST(SseReader, ErrorObjectsAndFinalAnswer) {
    // An error object outweighs text already received: finish fails although "part" came first. A
    // bare string as the error gives a general text instead of its own.
    SseReader limited;
    read_all(limited, {chunk("part"), R"(data: {"error":{"message":"rate limited"}})" "\n"});
    EXPECT_EQ(limited.state(), State::Failed);
    EXPECT_EQ(error_text(limited.finish().error()), "LLM: rate limited");
    SseReader plain;
    read_all(plain, {R"(data: {"error":"boom"})" "\n"});
    EXPECT_EQ(error_text(plain.finish().error()), "LLM: stream error");

    // Reasoning stands in for the answer when no content came, its pieces joined unchanged.
    SseReader only_reasoning;
    read_all(only_reasoning, {chunk("", "a "), chunk("", "b")});
    EXPECT_EQ(*only_reasoning.finish(), "a b");
    // Whitespace alone counts as empty, but the text is not trimmed otherwise: the next reader
    // returns " a \n" whole.
    SseReader blank;
    read_all(blank, {chunk(" "), chunk("\n")});
    EXPECT_EQ(error_text(blank.finish().error()), "Not found: LLM returned an empty response");
    SseReader untrimmed;
    read_all(untrimmed, {chunk(" a "), chunk("\n")});
    EXPECT_EQ(*untrimmed.finish(), " a \n");
}

TEST(StreamMessages, OnlyUserAndAssistantEntriesWithText) {
    json history = json::parse(R"([{"role":"system","content":"s"},{"role":"user","content":""},
        {"role":"assistant","content":"a","extra":1},{"role":"User","content":"u"},{"role":"user"},
        "text",{"role":"user","content":" "}])");
    // Two of the seven entries survive: the assistant's, stripped of its extra field, and the
    // single space, since only empty text is refused. Roles match by exact case, so "User" goes.
    // The prompt comes last.
    EXPECT_EQ(stream_messages(history, "p"),
              json::parse(R"([{"role":"assistant","content":"a"},{"role":"user","content":" "},
                              {"role":"user","content":"p"}])"));
}

TEST(ChatStream, EventsInOrderThenTheAnswer) {
    FakeOpenAi fake("/v1");
    std::string base = fake.start();
    std::string hangul = chunk("한");
    auto cut = hangul.find("\xED\x95\x9C") + 1;
    auto c = FakeOpenAi::streamed({": comment\n\n", chunk("네, ", "생각"), hangul.substr(0, cut), hangul.substr(cut),
                                   chunk("입니다"), "data: [DONE]\n\n", chunk("ignored")});
    c.gap = std::chrono::milliseconds(5);
    c.routed_via = "route-a";
    fake.set_chat(c);
    Events ev;
    auto r = request(11, base, "aiprov:p");
    r.history = json::parse(R"([{"role":"assistant","content":"이전 답"}])");
    auto out = chat_stream(r, the_key(), ev.sink());
    ASSERT_TRUE(out) << error_text(out.error());
    EXPECT_EQ(*out, "네, 한입니다");
    // Reasoning is sent ahead of the content of the same chunk, and stays out of the returned
    // answer because there is content.
    EXPECT_EQ(ev.list, (std::vector<ChatEvent>{reasoning("생각"), delta("네, "), delta("한"), delta("입니다")}));
    EXPECT_EQ(last_routed(), "route-a");
    auto req = fake.last();
    EXPECT_EQ(req.path, "/v1/chat/completions");
    EXPECT_EQ(req.header("Accept"), "text/event-stream");
    EXPECT_TRUE(fake.bearer_was(0, kKey));
    json body = req.json();
    EXPECT_EQ(body["stream"], true);
    EXPECT_DOUBLE_EQ(body["temperature"].get<double>(), 0.4);
    EXPECT_EQ(body["model"], "m");
    EXPECT_EQ(body["messages"], json::parse(R"([{"role":"assistant","content":"이전 답"},{"role":"user","content":"질문"}])"));
    EXPECT_FALSE(is_cancel_marked(11));
}

TEST(ChatStream, PlainJsonAnswerGivesOneDelta) {
    FakeOpenAi fake;
    std::string base = fake.start();
    FakeOpenAi::Chat c;
    // The body is one JSON document instead of an event stream, so its whole content must reach
    // the sink as a single delta, spaces kept.
    c.body = FakeOpenAi::answer(" 통째로 ");
    fake.set_chat(c);
    Events ev;
    auto out = chat_stream(request(12, base), no_keys(), ev.sink());
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, " 통째로 ");
    EXPECT_EQ(ev.list, std::vector<ChatEvent>{delta(" 통째로 ")});

    c.body = FakeOpenAi::answer("", "");
    fake.set_chat(c);
    EXPECT_EQ(error_text(chat_stream(request(13, base), no_keys(), ev.sink()).error()),
              "Not found: LLM returned an empty response");
}

TEST(ChatStream, ErrorsOfTheWalkAndTheStream) {
    FakeOpenAi fake;
    std::string base = fake.start();
    Events ev;
    FakeOpenAi::Chat refused;
    refused.status = 429;
    refused.body = R"({"error":{"message":"slow down"}})";
    fake.set_chat(refused);
    EXPECT_EQ(error_text(chat_stream(request(14, base), no_keys(), ev.sink()).error()),
              "LLM HTTP 429 Too Many Requests: slow down");

    // This failure arrives inside a stream that has begun, so its text lacks the HTTP status seen
    // in the refusal above.
    fake.set_chat(FakeOpenAi::streamed({chunk("a"), R"(data: {"error":{"message":"rate limited"}})" "\n\n"}));
    EXPECT_EQ(error_text(chat_stream(request(15, base), no_keys(), ev.sink()).error()), "LLM: rate limited");
    // Events already sent stay sent.
    EXPECT_EQ(ev.list, std::vector<ChatEvent>{delta("a")});
}

TEST(ChatStream, MissingKeyRule) {
    // Routes under a path holding "192.168.", reached as 127.1 so no other local word is in
    // the address; nothing is ever sent off this machine.
    FakeOpenAi fake("/192.168.0.10");
    std::string base = fake.start() + "/192.168.0.10";
    std::string port = std::to_string(fake.server.port());
    fake.set_chat(FakeOpenAi::streamed({chunk("ok")}));
    struct Case {
        std::string base;
        std::string account;
        bool has_key;
        bool goes_ahead;
    };
    // A missing key is tolerated when the address holds a local word, even in its path, whatever
    // the account; the 127.1 rows rely on the path alone.
    for (const auto& c : std::vector<Case>{
             {"http://localhost:" + port + "/192.168.0.10", "aiprov:local", false, true},
             {base, "aiprov:local", false, true},  // 127.0.0.1
             {"http://127.1:" + port + "/192.168.0.10", "aiprov:lan", false, true},
             {"http://127.1:" + port + "/192.168.0.10", "", false, true},
             {"http://127.1:" + port + "/192.168.0.10", "aiprov:x", true, true},
             {"https://api.example.invalid/v1", "aiprov:remote", false, false},
         }) {
        Events ev;
        auto before = fake.count();
        auto out = chat_stream(request(20, c.base, c.account), c.has_key ? the_key() : no_keys(), ev.sink());
        if (c.goes_ahead) {
            ASSERT_TRUE(out) << c.base << " " << error_text(out.error());
            EXPECT_EQ(*out, "ok");
            // Without a key the header must be absent, not present with an empty value.
            EXPECT_EQ(fake.last().authorization.has_value(), c.has_key) << c.base;
        } else {
            ASSERT_FALSE(out);
            EXPECT_EQ(error_text(out.error()),
                      "API 키가 저장되어 있지 않습니다 — 설정 ▸ AI 프로바이더에서 키를 넣어 주세요 [aiprov:remote]");
            EXPECT_EQ(fake.count(), before);
        }
    }
}

TEST(ChatStream, CancelWhileTheServiceIsSilent) {
    FakeOpenAi fake;
    std::string base = fake.start();
    auto c = FakeOpenAi::streamed({chunk("첫 조각")});
    c.hold_open = true;
    fake.set_chat(c);
    Events ev;
    Result<std::string> out = fail("not run");
    std::thread t([&] { out = chat_stream(request(31, base), no_keys(), ev.sink()); });
    ASSERT_TRUE(fake.wait_holding());
    // Wait until the first piece has been handed on, then cancel with the body still open.
    for (int i = 0; i < 500; ++i) {
        {
            std::lock_guard l(ev.m);
            if (!ev.list.empty()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    cancel_request(31);
    // The join has to come before the release: a body already let go could end the call by itself,
    // and the check below would prove nothing about the cancel.
    t.join();
    // The stream ended while the service still held its body open.
    EXPECT_TRUE(fake.holding());
    fake.release();
    ASSERT_FALSE(out);
    EXPECT_EQ(error_text(out.error()), "취소됨");
    EXPECT_EQ(ev.list, std::vector<ChatEvent>{delta("첫 조각")});
    // A mark left behind could cancel a later request with the same id, since marks set before a
    // call count too.
    EXPECT_FALSE(is_cancel_marked(31));
}

TEST(ChatStream, CancelBeforeTheHeadArrives) {
    qlr::testing::FakeServer slow;
    std::atomic<bool> done = false;
    // Holds the response back for up to 500 times 10 ms, about five seconds, unless done is set
    // sooner. The flag is atomic because the handler runs on a server thread.
    slow.svr.Post("/v1/chat/completions", [&](const httplib::Request&, httplib::Response& res) {
        for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        res.set_content("{}", "application/json");
    });
    std::string base = slow.start() + "/v1";
    // Set before the call, so chat_stream must not clear a mark it finds for its id when it
    // starts.
    cancel_request(32);
    Events ev;
    auto out = chat_stream(request(32, base), no_keys(), ev.sink());
    done = true;
    EXPECT_EQ(error_text(out.error()), "취소됨");
}
