/*
 * Runs chat_once, list_models and chat_stream against local fake servers and checks both what the
 * calls return and what reached the other side. The usual pattern is to start a fake, set its
 * reply, make the call and then look at the recorded requests. The tests pin three things above
 * all: how the candidate addresses are walked, how failures read as text, and where the key may
 * travel. Keys come from a stub reader, so no keychain is involved.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "ai/chat.hpp"
#include "ai/stream.hpp"
#include "fakes/key_proxy.hpp"
#include "fakes/openai_fake.hpp"

using namespace qlr;
using namespace qlr::ai;
using qlr::testing::FakeOpenAi;
using nlohmann::json;

namespace {

// Keys live here only; a test compares them, never prints them.
constexpr std::string_view kKey = "sk-test-0123456789";

// Builds a reader that gives the same answer for any account; nullopt stands for no key. When a
// counter is passed it must outlive the reader, which keeps only its address.
KeyReader keys_with(std::optional<std::string> key, std::atomic<int>* reads = nullptr) {
    return [key, reads](std::string_view) {
        if (reads) ++*reads;
        return key;
    };
}

std::string text_of(const AppError& e) { return error_text(e); }

// An address nothing listens on.
std::string dead_address() {
    // Starting the server yields a real, well-formed address, and stopping it leaves that address
    // without a listener, so a call fails at connecting and not at parsing the address.
    qlr::testing::FakeServer s;
    std::string base = s.start();
    s.stop();
    return base;
}

}  // namespace

TEST(ChatOnce, BareBase404FallsBackToV1) {
    // The routes sit under /v1 only, so a request to the bare base has to miss.
    FakeOpenAi fake("/v1");
    std::string base = fake.start();
    FakeOpenAi::Chat c;
    c.body = FakeOpenAi::answer("  안녕하세요  ");
    fake.set_chat(c);
    // The slash at the end of the base and the spaces around the model are there to be trimmed:
    // the checks below expect no double slash in the path and "gpt-4o-mini" in the body. The
    // padded answer is trimmed as well.
    auto r = chat_once(base + "/", "aiprov:x", " gpt-4o-mini ", "질문", keys_with(std::string(kKey)));
    ASSERT_TRUE(r) << text_of(r.error());
    EXPECT_EQ(*r, "안녕하세요");
    // The bare base answered 404 (not recorded by the fake), then /v1 was asked.
    auto reqs = fake.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].path, "/v1/chat/completions");
    EXPECT_TRUE(fake.bearer_was(0, kKey));
    EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
    EXPECT_EQ(reqs[0].header("X-Title"), "Quillora");
    EXPECT_FALSE(reqs[0].header("HTTP-Referer").empty());
    // Passes when Accept is absent or holds something else; a one-shot call must not ask for an
    // event stream.
    EXPECT_FALSE(reqs[0].has("Accept") && reqs[0].header("Accept") == "text/event-stream");
    EXPECT_EQ(reqs[0].header("User-Agent"), "Mozilla/5.0 (Quillora)");
    json body = reqs[0].json();
    EXPECT_EQ(body["model"], "gpt-4o-mini");
    EXPECT_DOUBLE_EQ(body["temperature"].get<double>(), 0.3);
    EXPECT_EQ(body["messages"], json::parse(R"([{"role":"user","content":"질문"}])"));
}

TEST(ChatOnce, StatusOutcomesOfTheWalk) {
    // 404 on the last candidate is an error; 401 on the first ends the walk at once.
    FakeOpenAi fake;  // routes at the bare base
    std::string base = fake.start();
    FakeOpenAi::Chat c;
    c.status = 401;
    c.body = R"({"error":{"message":"invalid key"}})";
    fake.set_chat(c);
    auto r = chat_once(base, "", "", "q", keys_with(std::nullopt));
    ASSERT_FALSE(r);
    EXPECT_EQ(text_of(r.error()), "LLM HTTP 401 Unauthorized: invalid key");
    // A single request shows that a 401 does not lead on to /v1, unlike a 404.
    EXPECT_EQ(fake.count(), 1u);
    EXPECT_FALSE(fake.last().authorization.has_value());
    // An empty model leaves the field out of the body instead of sending an empty text.
    EXPECT_EQ(fake.last().json().contains("model"), false);

    // This base already ends in /v1, so it is the only candidate, and the fake has no route there.
    // With nothing left to try, the 404 itself becomes the error.
    auto missing = chat_once(base + "/v1", "", "m", "q", keys_with(std::nullopt));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(text_of(missing.error()).starts_with("LLM HTTP 404 Not Found: ")) << text_of(missing.error());

    c.status = 429;
    // A body that is not JSON is quoted in the error, cut from 1000 characters to 240.
    c.body = std::string(1000, 'z');
    fake.set_chat(c);
    auto busy = chat_once(base, "", "m", "q", keys_with(std::nullopt));
    EXPECT_EQ(text_of(busy.error()), "LLM HTTP 429 Too Many Requests: " + std::string(240, 'z'));
}

TEST(ChatOnce, AnswerShapes) {
    FakeOpenAi fake;
    std::string base = fake.start();
    struct Case {
        std::string body;
        std::string want;  // the answer, or the page's error text
        bool ok;
    };
    // Reasoning is the answer only when the content is empty, and content wins when both are
    // present. Blank texts, an empty choices list and choices of the wrong type all count as an
    // empty response, while a body that is not JSON counts as a network error.
    for (const auto& c : std::vector<Case>{
             {FakeOpenAi::answer("", " 생각 "), "생각", true},
             {FakeOpenAi::answer(" ", ""), "Not found: LLM returned an empty response", false},
             {R"({"choices":[]})", "Not found: LLM returned an empty response", false},
             {R"({"choices":{}})", "Not found: LLM returned an empty response", false},
             {R"({"choices":[{"message":{"content":"a","reasoning":"b"}}]})", "a", true},
             {"not json", "network: ", false},
         }) {
        FakeOpenAi::Chat chat;
        chat.body = c.body;
        fake.set_chat(chat);
        auto r = chat_once(base, "", "", "q", keys_with(std::nullopt));
        if (c.ok) {
            ASSERT_TRUE(r) << c.body << " -> " << text_of(r.error());
            EXPECT_EQ(*r, c.want);
        } else {
            ASSERT_FALSE(r) << c.body;
            // Only the start is compared, because the text after "network: " is not pinned here.
            EXPECT_TRUE(text_of(r.error()).starts_with(c.want)) << text_of(r.error());
        }
    }
}

TEST(ChatOnce, RoutedViaIsRememberedFromASuccess) {
    FakeOpenAi fake;
    std::string base = fake.start();
    FakeOpenAi::Chat c;
    c.body = FakeOpenAi::answer("ok");
    c.routed_via = "gateway/model-7";
    fake.set_chat(c);
    ASSERT_TRUE(chat_once(base, "", "", "q", keys_with(std::nullopt)));
    // The route outlives the call that set it. No other test in this file sets this value, so one
    // left over from them cannot satisfy the check.
    EXPECT_EQ(last_routed(), "gateway/model-7");
}

TEST(ChatOnce, NetworkFailureDoesNotTryV1) {
    auto r = chat_once(dead_address(), "", "", "q", keys_with(std::nullopt));
    ASSERT_FALSE(r);
    EXPECT_TRUE(text_of(r.error()).starts_with("network: ")) << text_of(r.error());
    // Cutting the slashes off "//" leaves an empty base. No candidate made from it is a usable
    // address, so the walk ends with its own message and not with a network error.
    auto empty = chat_once("//", "", "", "q", keys_with(std::nullopt));
    EXPECT_EQ(text_of(empty.error()), "LLM: no endpoint answered");
}

TEST(ChatOnce, ForeignAccountIsRefusedBeforeTheKeychain) {
    std::atomic<int> reads = 0;
    FakeOpenAi fake;
    std::string base = fake.start();
    auto r = chat_once(base, "github", "", "q", keys_with(std::string(kKey), &reads));
    ASSERT_FALSE(r);
    EXPECT_EQ(text_of(r.error()), "bad key account: github");
    // Both counters must stay at zero: the account name is refused before the key is read and
    // before a request is sent.
    EXPECT_EQ(reads.load(), 0);
    EXPECT_EQ(fake.count(), 0u);
}

TEST(ChatOnce, KeyEchoedByTheServiceNeverReachesTheErrorText) {
    FakeOpenAi fake;
    std::string base = fake.start();
    FakeOpenAi::Chat c;
    c.status = 401;
    c.body = json{{"error", {{"message", "Incorrect API key provided: " + std::string(kKey)}}}}.dump();
    fake.set_chat(c);
    auto r = chat_once(base, "aiprov:x", "", "q", keys_with(std::string(kKey)));
    ASSERT_FALSE(r);
    EXPECT_EQ(text_of(r.error()).find(kKey), std::string::npos);
    // The service's message stays readable; only the key inside it is replaced.
    EXPECT_EQ(text_of(r.error()), "LLM HTTP 401 Unauthorized: Incorrect API key provided: ***");
}

TEST(ChatOnce, RedirectToAnotherHostDropsTheKey) {
    FakeOpenAi target;
    std::string target_base = target.start();
    FakeOpenAi::Chat c;
    c.body = FakeOpenAi::answer("moved");
    target.set_chat(c);
    // The same loopback service under another host name.
    std::string other_host = "http://localhost:" + std::to_string(target.server.port());

    qlr::testing::FakeServer origin;
    // The handler refers to other_host, which is declared before origin and so is destroyed after
    // it.
    origin.svr.Post("/chat/completions", [&](const httplib::Request&, httplib::Response& res) {
        // A 307 keeps the method and the body, so the chat is posted again at the new address.
        res.status = 307;
        res.set_header("Location", other_host + "/chat/completions");
    });
    std::string base = origin.start();
    auto r = chat_once(base, "aiprov:x", "", "q", keys_with(std::string(kKey)));
    ASSERT_TRUE(r) << text_of(r.error());
    EXPECT_EQ(*r, "moved");
    ASSERT_EQ(target.count(), 1u);
    EXPECT_FALSE(target.last().authorization.has_value());
}

TEST(ListModels, BothListShapesSortedWithoutRepeats) {
    FakeOpenAi fake("/v1");
    std::string base = fake.start();
    // An entry is named by its id or its name. The two "a" entries become one, and the entry with
    // neither is skipped.
    fake.set_models(200, R"({"object":"list","data":[{"id":"b"},{"id":"a"},{"name":"a"},{"owned_by":"x"}]})");
    auto r = list_models(base, "aiprov:x", keys_with(std::string(kKey)));
    ASSERT_TRUE(r) << text_of(r.error());
    EXPECT_EQ(*r, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(fake.last().path, "/v1/models");
    EXPECT_TRUE(fake.bearer_was(0, kKey));
    EXPECT_FALSE(fake.last().has("X-Title"));

    // The other shape has its list under "models". This base ends in /v1 already, so no fallback
    // is needed to reach the fake.
    fake.set_models(200, R"({"models":[{"name":"models/gemini"},{"id":"a"}]})");
    EXPECT_EQ(*list_models(base + "/v1", "", keys_with(std::nullopt)),
              (std::vector<std::string>{"a", "models/gemini"}));
    EXPECT_FALSE(fake.last().authorization.has_value());
    // A reply with neither list is a success without models, not an error.
    fake.set_models(200, "{}");
    EXPECT_TRUE(list_models(base, "", keys_with(std::nullopt))->empty());

    // The error object is found inside an array too.
    fake.set_models(403, R"([{"error":{"message":"denied"}}])");
    EXPECT_EQ(text_of(list_models(base, "", keys_with(std::nullopt)).error()), "LLM HTTP 403 Forbidden: denied");
    fake.set_models(200, "<html>");
    EXPECT_TRUE(text_of(list_models(base, "", keys_with(std::nullopt)).error()).starts_with("network: "));
    EXPECT_EQ(text_of(list_models("", "", keys_with(std::nullopt)).error()), "Base URL이 비어 있습니다");
}

TEST(KeyedRequests, AKeyGoesOverPlainHttpOnlyToThisMachineOrItsNetworks) {
    // Every host that is not this machine answers through the proxy.
    qlr::testing::KeyProxy outside(R"({"choices":[{"message":{"content":"ok"}}],"data":[{"id":"m"}]})");
    // keyed tells whether an account is named, sent whether the requests are expected to leave.
    struct Case {
        const char* base;
        bool keyed;
        bool sent;
    };
    // With a key, a public address or name is refused over plain HTTP, however the scheme is
    // capitalised. Private addresses and .local names are let through, and without a key the
    // public address is too.
    const Case cases[] = {
        {"http://203.0.113.5/v1", true, false},
        {"http://ai.example.com/v1", true, false},
        {"HTTP://ai.example.com/v1", true, false},
        {"http://10.1.2.3:8080/v1", true, true},     // a private network
        {"http://nas.local/v1", true, true},
        {"http://203.0.113.5/v1", false, true},      // no key, nothing to keep
    };
    const auto stream = [](std::string base, std::string account, const KeyReader& keys) {
        StreamRequest r;
        r.id = 67;
        r.base = std::move(base);
        r.account = std::move(account);
        r.model = "m";
        r.prompt = "질문";
        return chat_stream(r, keys, [](const ChatEvent&) {});
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        // The reader would hand out the key in each case; in the keyless one the empty account
        // alone has to keep it out of the requests.
        const KeyReader keys = keys_with(std::string(kKey));
        const std::string account = c.keyed ? "aiprov:x" : "";
        // Each lambda is called on the spot, so all three requests are over before the proxy is
        // asked what it saw. A success becomes nullopt, a failure its error.
        const std::vector<std::pair<const char*, std::optional<AppError>>> outcomes = {
            {"chat", [&] { auto r = chat_once(c.base, account, "m", "질문", keys); return r ? std::nullopt : std::optional(r.error()); }()},
            {"models", [&] { auto r = list_models(c.base, account, keys); return r ? std::nullopt : std::optional(r.error()); }()},
            {"stream", [&] { auto r = stream(c.base, account, keys); return r ? std::nullopt : std::optional(r.error()); }()},
        };
        // Has to be taken once per case, as the count below covers this case's three calls only.
        const auto seen = outside.take();
        for (const auto& [what, error] : outcomes) {
            SCOPED_TRACE(what);
            if (c.sent) {
                EXPECT_FALSE(error) << text_of(*error);
            } else {
                ASSERT_TRUE(error);
                EXPECT_EQ(text_of(*error), kPlainHttpKeyText);
            }
        }
        ASSERT_EQ(seen.size(), c.sent ? 3u : 0u) << "nothing leaves before the refusal";
        for (const auto& s : seen)
            EXPECT_EQ(s.keys, c.keyed ? std::vector<std::string>{"Bearer " + std::string(kKey)} : std::vector<std::string>{});
    }
}
