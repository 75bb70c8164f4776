// The AI and translation commands as the dispatcher runs them: argument reading, the
// keychain wiring, and the order in which a stream's messages and its answer leave.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "ai/stream.hpp"
#include "fakes/openai_fake.hpp"
#include "fakes/translation_fake.hpp"
#include "lib/dispatch.hpp"
#include "secrets/memory_keychain.hpp"
#include "support/services.hpp"

using namespace qlr;
using qlr::testing::FakeOpenAi;
using nlohmann::json;

namespace {

// Channel messages and answers land in one log, in the order they were sent, as the
// shell queues both onto its main loop.
struct OrderedApp : App {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> log;
    std::vector<std::thread> workers;
    // Workers use the log, its lock and this app through their replies, so they are joined before
    // those members are destroyed.
    ~OrderedApp() override {
        for (auto& t : workers) t.join();
    }
    // Each task gets its own thread, so dispatch can return before the answer exists and the test
    // has to wait for it.
    void spawn(std::function<void()> task) override { workers.emplace_back(std::move(task)); }
    void emit(std::string_view, std::string) override {}
    // The "c" in front keeps channel messages apart from answers, which start with "v" or "e"; the
    // number is the channel's id.
    void send_to_channel(std::uint64_t id, std::string message) override { add(fmt::format("c{}:{}", id, message)); }
    void add(std::string line) {
        std::lock_guard l(m);
        log.push_back(std::move(line));
        cv.notify_all();
    }
    // Waits for the answer ("v..." or "e...") and answers the whole log.
    std::vector<std::string> until_answered() {
        std::unique_lock l(m);
        // Only the last line is examined, which relies on the answer being sent after all channel
        // messages. After 30 seconds the wait ends and the log is returned as it stands.
        cv.wait_for(l, std::chrono::seconds(30), [&] {
            return !log.empty() && (log.back()[0] == 'v' || log.back()[0] == 'e');
        });
        return log;
    }
};

struct LogReply : Responder {
    // A plain reference: the app must outlive the reply, which holds because the app joins its
    // workers before it goes.
    OrderedApp& app;
    explicit LogReply(OrderedApp& a) : app(a) {}
    void resolve(Answer a) override { app.add("v" + a.json_text()); }
    void reject(std::string text) override { app.add("e" + text); }
};

// Runs one command on a fresh app and returns the last log line, normally the answer with its "v"
// or "e" in front. The result is empty when nothing was logged in time. The log is copied before
// the app is destroyed.
std::string answer_of(const std::string& name, const json& args) {
    OrderedApp app;
    EXPECT_TRUE(dispatch_command(app, Invocation{name, args.dump(), false, std::make_shared<LogReply>(app)}));
    auto log = app.until_answered();
    return log.empty() ? "" : log.back();
}

class Commands : public ::testing::Test {
protected:
    // Each test gets an empty keychain, so a key stored by one cannot change another. The fixture
    // keeps a pointer to it, which lets a test add keys after the backend is installed.
    void SetUp() override {
        keychain = std::make_shared<MemoryKeychain>();
        install_keychain_backend(keychain);
    }
    void TearDown() override { install_keychain_backend(nullptr); }
    std::shared_ptr<MemoryKeychain> keychain;
};

}  // namespace

TEST_F(Commands, StreamMessagesReachTheChannelInOrderBeforeTheAnswer) {
    FakeOpenAi fake("/v1");
    std::string base = fake.start();
    // The first event carries content and reasoning together; the log below expects the reasoning
    // to be sent first.
    auto c = FakeOpenAi::streamed({FakeOpenAi::sse(FakeOpenAi::delta("하나", "생각")), FakeOpenAi::sse(FakeOpenAi::delta(" 둘")),
                                   "data: [DONE]\n\n"});
    c.gap = std::chrono::milliseconds(5);
    fake.set_chat(c);
    // The key is stored with spaces around it, and the bearer check at the end expects them gone.
    keychain->put("Quillora-aiprov:fake", "aiprov:fake", " fake-key ");

    OrderedApp app;
    // A null history is accepted and means none. The 9 inside onEvent is the channel id that
    // returns as "c9:" in the log.
    json args = {{"id", 7001},          {"baseUrl", base},    {"keyAccount", "aiprov:fake"}, {"model", "m"},
                 {"prompt", "질문"},     {"history", nullptr}, {"onEvent", {{"__qlrChannel", 9}}}};
    ASSERT_TRUE(dispatch_command(app, Invocation{"ai_chat_stream", args.dump(), false, std::make_shared<LogReply>(app)}));
    auto log = app.until_answered();
    // The whole log is compared, so an extra, missing or late message fails too. The space before
    // the second word survives, and the answer is the deltas joined together.
    EXPECT_EQ(log, (std::vector<std::string>{R"(c9:{"kind":"reasoning","text":"생각"})", R"(c9:{"kind":"delta","text":"하나"})",
                                             R"(c9:{"kind":"delta","text":" 둘"})", R"(v"하나 둘")"}));
    EXPECT_TRUE(fake.bearer_was(0, "fake-key"));
}

// A provider that echoes what it was sent: the key it was given, and another the keychain holds
// for the same account, come back in the answer, split across pieces in the stream.
TEST_F(Commands, KeysEchoedInAnAnswerNeverLeaveTheCommand) {
    const std::string key = "sk-echo-0123456789abcdef";
    const std::string older = "pw-older-key-98765";
    keychain->put("Quillora-aiprov:fake", "aiprov:fake", key);
    // Stored for the same account under another service name. This key is not the one sent, yet it
    // has to be blanked as well.
    keychain->put("Pebblewick-aiprov:fake", "aiprov:fake", older);
    FakeOpenAi fake("/v1");
    std::string base = fake.start();
    const std::string said = "키는 " + key + " 이고 예전 키는 " + older + " 입니다";
    // No single piece holds a whole key, so replacing piece by piece would miss them. The content
    // splits the first key as "sk-ec", "ho-0123456789", "abcdef" and the older one as "pw-older-",
    // "key-98765". The reasoning splits the first key at another point, so each of the two texts
    // needs its own tracking.
    auto c = FakeOpenAi::streamed({FakeOpenAi::sse(FakeOpenAi::delta("키는 sk-ec", "생각: sk-echo-0123")),
                                   FakeOpenAi::sse(FakeOpenAi::delta("ho-0123456789", "456789abcdef 끝")),
                                   FakeOpenAi::sse(FakeOpenAi::delta("abcdef 이고 예전 키는 pw-older-")),
                                   FakeOpenAi::sse(FakeOpenAi::delta("key-98765 입니다")), "data: [DONE]\n\n"});
    fake.set_chat(c);

    OrderedApp app;
    json args = {{"id", 7002},          {"baseUrl", base},    {"keyAccount", "aiprov:fake"}, {"model", "m"},
                 {"prompt", "질문"},     {"history", nullptr}, {"onEvent", {{"__qlrChannel", 9}}}};
    ASSERT_TRUE(dispatch_command(app, Invocation{"ai_chat_stream", args.dump(), false, std::make_shared<LogReply>(app)}));
    auto log = app.until_answered();
    // Confirms which of the two stored keys was used for the request.
    ASSERT_TRUE(fake.bearer_was(0, key));
    std::string delta, reasoning;
    for (const auto& line : log) {
        // Searches for fragments, not whole keys, so a part that slips out early is caught. The
        // answer line is checked too, since the skip comes after these two checks.
        EXPECT_EQ(line.find("sk-echo"), std::string::npos) << line;
        EXPECT_EQ(line.find("98765"), std::string::npos) << line;
        if (!line.starts_with("c9:")) continue;
        // Drops the "c9:" and joins the texts by kind. How many messages there are is left open,
        // because text that might begin a key may be held back and sent with a later piece.
        auto e = json::parse(line.substr(3));
        (e["kind"] == "delta" ? delta : reasoning) += e["text"].get<std::string>();
    }
    EXPECT_EQ(delta, "키는 *** 이고 예전 키는 *** 입니다");
    EXPECT_EQ(reasoning, "생각: *** 끝");
    EXPECT_EQ(log.back(), R"(v"키는 *** 이고 예전 키는 *** 입니다")");

    FakeOpenAi::Chat once;
    once.body = FakeOpenAi::answer(said);
    // Replaces the streamed reply, so the one-shot command meets the same echo in a single body
    // and must give the same text.
    fake.set_chat(once);
    EXPECT_EQ(answer_of("ai_chat_once", {{"baseUrl", base}, {"keyAccount", "aiprov:fake"}, {"model", "m"}, {"prompt", "p"}}),
              R"(v"키는 *** 이고 예전 키는 *** 입니다")");
}

TEST_F(Commands, ArgumentsAndAccounts) {
    // A history given as a text is refused even though the text looks like a list; it is not
    // parsed a second time.
    EXPECT_EQ(answer_of("ai_chat_stream", {{"id", 1}, {"baseUrl", "x"}, {"keyAccount", ""}, {"model", ""}, {"prompt", ""},
                                           {"history", "[]"}, {"onEvent", {{"__qlrChannel", 1}}}}),
              "einvalid args `history` for command `ai_chat_stream`: invalid type: string \"[]\", expected a sequence");
    // The other arguments are missing here, yet the error is about id, so id is read and checked
    // before them.
    EXPECT_EQ(answer_of("ai_chat_stream", {{"id", -1}}),
              "einvalid args `id` for command `ai_chat_stream`: invalid value: integer `-1`, expected u64");
    // The token really is in the keychain, so the refusal below comes from the account name and
    // not from a key that could not be found.
    keychain->put("Quillora-github", "github", "gh-token");
    EXPECT_EQ(answer_of("ai_chat_once", {{"baseUrl", "http://127.0.0.1:9"}, {"keyAccount", "github"}, {"model", ""},
                                         {"prompt", "p"}}),
              "ebad key account: github");
    EXPECT_EQ(answer_of("ai_list_models", {{"baseUrl", ""}, {"keyAccount", ""}}), "eBase URL이 비어 있습니다");
}

TEST_F(Commands, OneShotAnswersAndModels) {
    FakeOpenAi fake;
    std::string base = fake.start();
    FakeOpenAi::Chat c;
    c.body = FakeOpenAi::answer(" 답 ");
    fake.set_chat(c);
    fake.set_models(200, R"({"data":[{"id":"z"},{"id":"a"},{"id":"z"}]})");
    // The answer is trimmed and then written as a JSON text, hence the quotes after the "v".
    EXPECT_EQ(answer_of("ai_chat_once", {{"baseUrl", base}, {"keyAccount", ""}, {"model", "m"}, {"prompt", "p"}}),
              R"(v"답")");
    // The repeated "z" appears once, and the list is sorted.
    EXPECT_EQ(answer_of("ai_list_models", {{"baseUrl", base}, {"keyAccount", ""}}), R"(v["a","z"])");
    // The same command turns an empty answer into a rejection instead of resolving with an empty
    // text.
    c.body = FakeOpenAi::answer("");
    fake.set_chat(c);
    EXPECT_EQ(answer_of("ai_chat_once", {{"baseUrl", base}, {"keyAccount", ""}, {"model", "m"}, {"prompt", "p"}}),
              "eNot found: LLM returned an empty response");
}

TEST_F(Commands, CancelIsSyncAndMarksTheId) {
    OrderedApp app;
    ASSERT_TRUE(dispatch_command(app, Invocation{"ai_cancel", R"({"id":424242})", false, std::make_shared<LogReply>(app)}));
    // Answered before dispatch returned, on the calling thread.
    EXPECT_EQ(app.log, std::vector<std::string>{"vnull"});
    // The mark is set although no stream with this id is running. It lives outside the app, so the
    // next line removes it again to keep it from affecting a later request.
    EXPECT_TRUE(ai::is_cancel_marked(424242));
    ai::forget_request(424242);
    // A fraction is refused, not rounded.
    EXPECT_EQ(answer_of("ai_cancel", {{"id", 1.5}}),
              "einvalid args `id` for command `ai_cancel`: invalid type: floating point `1.5`, expected u64");
}

TEST_F(Commands, TranslateTextReadsItsKeysAndOptionalArguments) {
    // The keychain is empty here, so the missing key is the error; the null region passes as if it
    // were left out.
    EXPECT_EQ(answer_of("translate_text", {{"text", "a"}, {"provider", "deepl"}, {"region", nullptr}}),
              "eDeepL API key not set (Settings ▸ Media)");
    EXPECT_EQ(answer_of("translate_text", {{"text", "a"}, {"provider", "libretranslate"}}),
              "eLibreTranslate instance URL not set (Settings ▸ Media)");
    // Unlike null, a number for the optional region is a type error.
    EXPECT_EQ(answer_of("translate_text", {{"text", "a"}, {"provider", "amazon"}, {"region", 5}}),
              "einvalid args `region` for command `translate_text`: invalid type: integer `5`, expected a string");
    // This provider's key is two values joined by a colon, so a stored key without one is refused.
    keychain->put("Quillora-papago", "papago", "no-colon");
    EXPECT_EQ(answer_of("translate_text", {{"text", "a"}, {"provider", "papago"}}),
              "ePapago key must be \"clientId:clientSecret\"");

    qlr::testing::FakeTranslator lt;
    std::string base = lt.start();
    // Sends the request body back as the translation, which lets the test read exactly what the
    // command sent.
    lt.on("/translate", [](const httplib::Request& req) {
        return qlr::testing::FakeTranslator::Reply{200, json{{"translatedText", json::parse(req.body).dump()}}.dump()};
    });
    // Stored only under the second service name, so the lookup has to try more than the first.
    keychain->put("Pebblewick-libretranslate", "libretranslate", "lt-key");
    // The slash at the end of the address must not double the one in "/translate", or the fake's
    // route would be missed.
    auto got = answer_of("translate_text", {{"text", "hi"}, {"provider", "libretranslate"}, {"instanceUrl", base + "/"}});
    ASSERT_EQ(got[0], 'v') << got;
    // Unwraps in layers: drop the "v", parse the answer into a text, then parse that text as the
    // request body.
    auto sent = json::parse(json::parse(got.substr(1)).get<std::string>());
    // A plain truth check, so a failure does not print the value that was sent.
    EXPECT_TRUE(sent["api_key"] == "lt-key");
    EXPECT_EQ(sent["q"], "hi");
}

#ifdef QUILLORA_TEST_HOOKS
namespace {
// The override file is read at the first address any command asks for (and again only when
// the variable names another file), so the fake and its file are in place before every test.
struct OverrideFakes : ::testing::Environment {
    qlr::testing::FakeTranslator google;
    void SetUp() override {
        std::string base = google.start();
        google.on("/translate_a/single", [](const httplib::Request& req) {
            // The reply nests the text three lists deep, [[["KO:hello"]]] for "hello", and the
            // command has to dig it out.
            return qlr::testing::FakeTranslator::Reply{
                200, json::array({json::array({json::array({"KO:" + req.get_param_value("q")})})}).dump()};
        });
        // A file of this process's own: test programs run side by side.
        endpoints = std::make_unique<test::Endpoints>(json{{"google-web", base}});
    }
    // Created in SetUp, since the address is known only once the fake has started, and held as a
    // member to keep it alive beyond SetUp.
    std::unique_ptr<test::Endpoints> endpoints;
};
// GoogleTest takes ownership of the environment and deletes it, so this pointer is for access
// only. Registering during static initialisation puts it ahead of the test run.
OverrideFakes* const g_overrides = static_cast<OverrideFakes*>(::testing::AddGlobalTestEnvironment(new OverrideFakes));
}  // namespace

TEST_F(Commands, FreeServicesFollowTheEndpointOverrides) {
    // The fake lives as long as the process, through every repeat of the checks.
    const auto before = g_overrides->google.count();
    EXPECT_EQ(answer_of("translate_text", {{"text", "hello"}, {"provider", "google"}}), R"(v"KO:hello")");
    EXPECT_EQ(g_overrides->google.count(), before + 1);
}
#endif
