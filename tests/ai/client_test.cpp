/*
 * Checks the building blocks of the AI calls directly, with no server: addresses, request bodies,
 * headers, error texts, stream pieces, key accounts and model lists. Most tests are tables of
 * inputs and expected results that print the input when a row fails. The route test is different,
 * because its steps share one remembered value and depend on their order.
 */
#include <gtest/gtest.h>

#include "ai/chat.hpp"
#include "ai/client.hpp"
#include "core/http_status.hpp"

using namespace qlr;
using namespace qlr::ai;
using nlohmann::json;

TEST(EndpointCandidates, VersionedBasesAreTriedOnce) {
    struct Case {
        const char* base;
        std::vector<std::string> want;
    };
    // After slashes at the end are cut, a base that ends in "/v1" stands alone; any other here
    // gets a second candidate with "/v1" added. "v1" has no slash before it and becomes "v1/v1",
    // and a space at the end hides the "/v1" from the test.
    for (const auto& c : std::vector<Case>{
             {"https://h/api/v1/", {"https://h/api/v1"}},
             {"https://h/v1", {"https://h/v1"}},
             {"https://h/v1///", {"https://h/v1"}},
             {"https://h/api", {"https://h/api", "https://h/api/v1"}},
             {"https://h/v1beta/openai", {"https://h/v1beta/openai", "https://h/v1beta/openai/v1"}},
             {"https://h/", {"https://h", "https://h/v1"}},
             {"/v1", {"/v1"}},  // three characters: longer than two
             {"v1", {"v1", "v1/v1"}},
             {"", {"", "/v1"}},
             {"///", {"", "/v1"}},
             {" https://h/v1 ", {" https://h/v1 ", " https://h/v1 /v1"}},  // nothing but slashes is trimmed
         })
        EXPECT_EQ(endpoint_candidates(c.base), c.want) << c.base;
}

TEST(ModelRule, EmptyBlankAndEmptyWordSendNoModel) {
    // The model is trimmed first and then compared with "empty" regardless of case, so " empty "
    // is caught as well.
    for (const char* m : {"", "   ", "\t\n", "empty", "EMPTY", "EmPtY", " empty "})
        EXPECT_EQ(model_for_body(m), std::nullopt) << m;
    EXPECT_EQ(model_for_body("  gpt-4o-mini \n"), "gpt-4o-mini");
    // The word must be the whole name; a name that merely starts with it is kept.
    EXPECT_EQ(model_for_body("empty-model"), "empty-model");
    // The key is absent from the body, not null or an empty text.
    EXPECT_FALSE(chat_body(json::array(), 0.3, "EMPTY", false).contains("model"));
    auto b = chat_body(json::array(), 0.4, " m ", true);
    EXPECT_EQ(b["model"], "m");
    EXPECT_EQ(b["stream"], true);
    EXPECT_DOUBLE_EQ(b["temperature"].get<double>(), 0.4);
}

TEST(LlmHttpError, ServiceMessageFormsAndCutBody) {
    EXPECT_EQ(llm_http_error(429, R"({"error":{"message":"quota","code":1}})"),
              "LLM HTTP 429 Too Many Requests: quota");
    // Some errors come wrapped in a list; the message is read from the element inside.
    EXPECT_EQ(llm_http_error(400, R"([{"error":{"code":400,"message":"bad model"}}])"),
              "LLM HTTP 400 Bad Request: bad model");
    // An error that is not an object, or a message that is not a text, falls back to the body.
    EXPECT_EQ(llm_http_error(500, R"({"error":"down"})"), R"(LLM HTTP 500 Internal Server Error: {"error":"down"})");
    // With no body, the text still ends in the colon and space.
    EXPECT_EQ(llm_http_error(404, ""), "LLM HTTP 404 Not Found: ");
    EXPECT_EQ(llm_http_error(599, "x"), "LLM HTTP 599 <unknown status code>: x");

    std::string ascii(1000, 'a');
    EXPECT_EQ(llm_http_error(502, ascii), "LLM HTTP 502 Bad Gateway: " + std::string(240, 'a'));
    // Characters, not bytes: 300 Hangul syllables (900 bytes) are cut to 240 of them.
    std::string hangul;
    for (int i = 0; i < 300; ++i) hangul += "한";
    std::string want;
    for (int i = 0; i < 240; ++i) want += "한";
    EXPECT_EQ(llm_http_error(503, hangul), "LLM HTTP 503 Service Unavailable: " + want);
    // Broken bytes never reach the page as broken text.
    EXPECT_EQ(llm_http_error(500, "a\xff" "b"), "LLM HTTP 500 Internal Server Error: a\xEF\xBF\xBD" "b");
}

TEST(StatusText, CodeAndPhrase) {
    EXPECT_EQ(status_line(200), "200 OK");
    EXPECT_EQ(status_line(403), "403 Forbidden");
    EXPECT_EQ(status_line(429), "429 Too Many Requests");
    EXPECT_EQ(status_line(299), "299 <unknown status code>");
}

TEST(ParseStreamDelta, DeltaThenMessageAndReasoningFallbacks) {
    struct Case {
        const char* choice;
        const char* content;
        const char* reasoning;
    };
    // Content and reasoning are read from delta, or from message when there is no delta key.
    // reasoning_content goes before reasoning, but only if it is a text: the 5 is passed over for
    // "r". Values of the wrong type give empty texts, never an error.
    for (const auto& c : std::vector<Case>{
             {R"({"delta":{"content":"a"}})", "a", ""},
             {R"({"message":{"content":"a","reasoning":"r"}})", "a", "r"},
             {R"({"delta":{"reasoning_content":"rc","reasoning":"r"}})", "", "rc"},
             {R"({"delta":{"reasoning_content":5,"reasoning":"r"}})", "", "r"},
             {R"({"delta":{"content":null}})", "", ""},
             // A delta key of any value wins over message.
             {R"({"delta":null,"message":{"content":"m"}})", "", ""},
             {R"({"message":"text"})", "", ""},
             {R"([1,2])", "", ""},
             {R"({})", "", ""},
         }) {
        Delta d = parse_stream_delta(json::parse(c.choice));
        EXPECT_EQ(d.content, c.content) << c.choice;
        EXPECT_EQ(d.reasoning, c.reasoning) << c.choice;
    }
}

TEST(RoutedVia, OnlyPrintableValuesReplaceTheLastRoute) {
    // Sets the value that the next two steps must leave alone.
    remember_routed_via({{"x-routed-via", "groq/llama"}});
    EXPECT_EQ(last_routed(), "groq/llama");
    // A reply without the header keeps the old route.
    remember_routed_via({{"content-type", "application/json"}});
    EXPECT_EQ(last_routed(), "groq/llama");
    // The bytes C3 A9 are outside ASCII, so this value is ignored and the old route stays.
    remember_routed_via({{"x-routed-via", "caf\xC3\xA9"}});
    EXPECT_EQ(last_routed(), "groq/llama");
    // The header name matches in any case, and a tab is accepted in the value.
    remember_routed_via({{"X-Routed-Via", "a\tb"}});
    EXPECT_EQ(last_routed(), "a\tb");
    // An empty value is still a value: it replaces the route, unlike a missing header.
    remember_routed_via({{"x-routed-via", ""}});
    EXPECT_EQ(last_routed(), "");
}

TEST(Headers, ChatOrderAndKeyOnlyWhenPresent) {
    // Keeps the names in sending order and drops the values, so the comparisons below check order
    // as well as presence.
    auto names = [](const Headers& h) {
        std::vector<std::string> n;
        for (const auto& [k, v] : h) n.push_back(k);
        return n;
    };
    // The first argument adds Accept for a stream; an empty key leaves Authorization out.
    EXPECT_EQ(names(chat_headers(true, "k")),
              (std::vector<std::string>{"Content-Type", "Accept", "HTTP-Referer", "X-Title", "Authorization"}));
    EXPECT_EQ(names(chat_headers(false, "")), (std::vector<std::string>{"Content-Type", "HTTP-Referer", "X-Title"}));
    EXPECT_TRUE(auth_headers("").empty());
    EXPECT_EQ(names(auth_headers("k")), std::vector<std::string>{"Authorization"});
}

TEST(KeyAccount, OnlyAiAccountsAreRead) {
    int reads = 0;
    KeyReader keys = [&](std::string_view) -> std::optional<std::string> {
        ++reads;
        return "k";
    };
    for (const char* ok : {"", "openrouter", "aiprov:groq", "aiprov:"}) EXPECT_TRUE(read_key(ok, keys)) << ok;
    // Four accounts pass but only three are looked up: the empty name means no key, so the reader
    // is not asked.
    EXPECT_EQ(reads, 3);
    // Names are matched exactly: another case, a missing colon or a space in front is enough for a
    // refusal.
    for (const char* bad : {"github", "relay", "deepl", "OpenRouter", "aiprov", " aiprov:x"}) {
        auto r = read_key(bad, keys);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().text, std::string("bad key account: ") + bad);
    }
    // The count has not moved, so a refused name never gets as far as the reader.
    EXPECT_EQ(reads, 3);
}

TEST(ModelIds, DataOrModelsSortedWithoutRepeats) {
    EXPECT_EQ(model_ids(json::parse(R"({"data":[{"id":"b"},{"id":"a"},{"name":"a"},{"object":"model"},"x"]})")),
              (std::vector<std::string>{"a", "b"}));
    // The order is by character code, which puts "B" before "a".
    EXPECT_EQ(model_ids(json::parse(R"({"models":[{"name":"models/z"},{"id":"B"},{"id":"a"}]})")),
              (std::vector<std::string>{"B", "a", "models/z"}));
    // `data` that is not a list gives way to `models`.
    EXPECT_EQ(model_ids(json::parse(R"({"data":{},"models":[{"id":"m"}]})")), std::vector<std::string>{"m"});
    EXPECT_TRUE(model_ids(json::parse("{}")).empty());
    EXPECT_TRUE(model_ids(json::parse("[]")).empty());
}

TEST(Redact, EveryCopyOfTheKeyIsBlanked) {
    EXPECT_EQ(redact("bad key sk-12345 (sk-12345)", "sk-12345"), "bad key *** (***)");
    EXPECT_EQ(redact("no key here", ""), "no key here");
    // A one-letter key is left alone; blanking it would tear up ordinary words, here into
    // "Un***uthorized".
    EXPECT_EQ(redact("Unauthorized", "a"), "Unauthorized");
}
