/*
 * Checks the translation services that take a key or a configured instance by running
 * translate_to_korean against local fakes. A test places keys in Keys, registers a handler and
 * translates; the reader looks keys up at call time, so changing items between two runs takes
 * effect at once. Many handlers echo their input in a marked form, which lets the joined result
 * show batching, order and blank lines. Error checks cover the order of the preconditions and the
 * masking of keys as ***. The final test decides by key and host whether a request may leave at
 * all.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <map>

#include "ai/client.hpp"
#include "core/text.hpp"
#include "fakes/key_proxy.hpp"
#include "fakes/openai_fake.hpp"
#include "fakes/translation_fake.hpp"
#include "translation/aws_sigv4.hpp"
#include "translation/translate.hpp"

using namespace qlr;
using namespace qlr::translation;
using qlr::testing::FakeTranslator;
using Reply = FakeTranslator::Reply;
using nlohmann::json;

namespace {

// Keys are compared, never printed.
struct Keys {
    std::map<std::string, std::string, std::less<>> items;
    std::atomic<int> reads = 0;
    ai::KeyReader reader() {
        // The reader points back to this object, which must outlive it and stay in place. The
        // count goes up before the lookup, so an account without a key counts too.
        return [this](std::string_view account) -> std::optional<std::string> {
            ++reads;
            auto it = items.find(account);
            if (it == items.end()) return std::nullopt;
            return it->second;
        };
    }
};

// Keeps order and duplicates, which a map would lose: DeepL's form repeats "text" once per line,
// and the tests check how many there are and in which order.
std::vector<std::pair<std::string, std::string>> form_pairs(const std::string& body) {
    std::vector<std::pair<std::string, std::string>> out;
    size_t start = 0;
    // An empty body gives no pairs. Start may equal the size, so "a=1&" yields a second, empty
    // pair instead of running past the end.
    while (start <= body.size() && !body.empty()) {
        auto amp = body.find('&', start);
        std::string part = body.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        auto eq = part.find('=');
        // Without an equals sign eq is npos and eq + 1 wraps to 0, so the whole part serves as
        // both name and value.
        out.emplace_back(percent_decode(part.substr(0, eq), true), percent_decode(part.substr(eq + 1), true));
        if (amp == std::string::npos) break;
        start = amp + 1;
    }
    return out;
}

std::vector<std::string> form_values(const std::string& body, const std::string& key) {
    std::vector<std::string> out;
    for (auto& [k, v] : form_pairs(body))
        if (k == key) out.push_back(v);
    return out;
}

std::string numbered_lines(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += (i ? "\n" : "") + ("line " + std::to_string(i));
    return text;
}

// The reader handed to env points into keys of the same object. The atomic counter makes Keys, and
// with it Env, impossible to copy, which keeps that pointer valid.
struct Env {
    FakeTranslator fake;
    Keys keys;
    TranslateEnv env;
    std::string base;
    Env() {
        base = fake.start();
        // Each service gets its own path under the one fake, so a request's path shows which
        // service was addressed. {region} is filled in from the options: us-east-1 leads to
        // /aws/us-east-1/.
        env.keyed.hosts = {base + "/deepl-free", base + "/deepl", base + "/ms", base + "/gc", base + "/papago",
                           base + "/aws/{region}"};
        env.keyed.keys = keys.reader();
        // A fixed second makes the signing date, and thus the whole signature, repeatable.
        env.keyed.clock = [] { return Result<std::int64_t>(1704164645); };
    }
    Result<std::string> run(std::string_view text, std::string_view provider, TranslateOptions o = {}) {
        return translate_to_korean(text, provider, o, env);
    }
};

// DeepL: every "text" becomes "KO(" + text + ")".
Reply deepl_echo(const httplib::Request& req) {
    json t = json::array();
    for (auto& v : form_values(req.body, "text")) t.push_back({{"detected_source_language", "EN"}, {"text", "KO(" + v + ")"}});
    return Reply{200, json{{"translations", t}}.dump()};
}

}  // namespace

TEST(DeepL, BatchesOfFortyBlankLinesKeptOut) {
    Env e;
    e.keys.items["deepl"] = "deepl-key-1:fx";
    e.fake.on("/deepl-free/v2/translate", deepl_echo);
    auto r = e.run(numbered_lines(95), "deepl");
    ASSERT_TRUE(r) << error_text(r.error());
    auto reqs = e.fake.requests();
    ASSERT_EQ(reqs.size(), 3u);
    std::vector<size_t> sizes;
    for (auto& q : reqs) sizes.push_back(form_values(q.body, "text").size());
    // 95 lines fill two batches of 40 and leave 15, and the requests arrive in batch order.
    EXPECT_EQ(sizes, (std::vector<size_t>{40, 40, 15}));
    EXPECT_EQ(form_pairs(reqs[0].body).front(), (std::pair<std::string, std::string>{"target_lang", "KO"}));
    // Comparing inside EXPECT_TRUE prints only the expression on failure; EXPECT_EQ would print
    // the received header with the key.
    EXPECT_TRUE(reqs[0].header("Authorization") == "DeepL-Auth-Key deepl-key-1:fx");
    EXPECT_EQ(reqs[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_TRUE(r->starts_with("KO(line 0)\nKO(line 1)\n"));
    EXPECT_TRUE(r->ends_with("\nKO(line 94)"));

    // A blank line is not sent; its place stays blank.
    auto before = e.fake.count();
    // The middle line holds two blanks. It is left out of the request and comes back empty, its
    // blanks gone, between its neighbours.
    EXPECT_EQ(*e.run("one\n  \ntwo", "deepl"), "KO(one)\n\nKO(two)");
    EXPECT_EQ(e.fake.count(), before + 1);
    EXPECT_EQ(form_values(e.fake.requests().back().body, "text"), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(*e.run("", "deepl"), "");
    EXPECT_EQ(e.fake.count(), before + 1);
}

TEST(DeepL, FreeOrPaidEndpointByKeySuffix) {
    Env e;
    e.fake.on("/deepl-free/v2/translate", deepl_echo);
    e.fake.on("/deepl/v2/translate", deepl_echo);
    // The suffix is ":fx", colon and lower case included: "abc:FX" and "fx" lead to the paid
    // address, while ":fx" alone is enough for the free one.
    for (auto [key, path] : std::vector<std::pair<std::string, std::string>>{
             {"abc:fx", "/deepl-free/v2/translate"}, {"abc:FX", "/deepl/v2/translate"}, {":fx", "/deepl-free/v2/translate"},
             {"fx", "/deepl/v2/translate"}}) {
        e.keys.items["deepl"] = key;
        ASSERT_TRUE(e.run("x", "deepl"));
        EXPECT_EQ(e.fake.requests().back().path, path);
    }
}

TEST(DeepL, ShortAnswersLineBreaksAndRefusals) {
    Env e;
    e.keys.items["deepl"] = "dk-123456:fx";
    e.fake.on("/deepl-free/v2/translate", [](const httplib::Request&) {
        // Three lines get two entries, the second without a text. A missing entry and a missing
        // text each give an empty line, so the result still has three lines.
        return Reply{200, R"({"translations":[{"text":"첫\n줄"},{"nope":1}]})"};
    });
    // A line break inside a line's answer turns into a blank, so later lines keep their place.
    EXPECT_EQ(*e.run("a\nb\nc", "deepl"), "첫 줄\n\n");

    e.fake.on("/deepl-free/v2/translate", [](const httplib::Request&) { return Reply{200, R"({"x":[]})"}; });
    EXPECT_EQ(error_text(e.run("a", "deepl").error()), "DeepL: unexpected response");
    std::string body = "Wrong key dk-123456:fx " + std::string(300, 'z');
    e.fake.on("/deepl-free/v2/translate", [body](const httplib::Request&) { return Reply{403, body, "text/plain"}; });
    auto err = error_text(e.run("a", "deepl").error());
    EXPECT_TRUE(err.starts_with("DeepL HTTP 403 Forbidden: Wrong key *** zzz"));
    EXPECT_EQ(err.find("dk-123456:fx"), std::string::npos);
    // The body is cut to 200 bytes before the key is masked: the 12-byte key within them becomes
    // three stars, leaving 191. Masking first would leave 200.
    EXPECT_EQ(err.size(), std::string("DeepL HTTP 403 Forbidden: ").size() + 200 - 12 + 3);
    e.fake.on("/deepl-free/v2/translate", [](const httplib::Request&) { return Reply{200, "{bad"}; });
    EXPECT_TRUE(error_text(e.run("a", "deepl").error()).starts_with("network: "));
}

TEST(Microsoft, OneRequestForNinetyFiveLinesAndTheRegionHeader) {
    Env e;
    e.keys.items["microsoft"] = "ms-key";
    e.fake.on("/ms/translate", [](const httplib::Request& req) {
        json out = json::array();
        for (auto& item : json::parse(req.body)) out.push_back({{"translations", {{{"text", "K:" + item["Text"].get<std::string>()}, {"to", "ko"}}}}});
        return Reply{200, out.dump()};
    });
    auto r = e.run(numbered_lines(95), "microsoft", {std::nullopt, std::string("  ")});
    ASSERT_TRUE(r) << error_text(r.error());
    ASSERT_EQ(e.fake.count(), 1u);
    auto req = e.fake.requests()[0];
    EXPECT_EQ(req.query, "api-version=3.0&to=ko");
    EXPECT_TRUE(req.header("Ocp-Apim-Subscription-Key") == "ms-key");
    EXPECT_FALSE(req.headers.count("Ocp-Apim-Subscription-Region"));
    EXPECT_EQ(json::parse(req.body).size(), 95u);
    EXPECT_TRUE(r->ends_with("\nK:line 94"));

    ASSERT_TRUE(e.run("x", "microsoft", {std::nullopt, std::string(" koreacentral ")}));
    EXPECT_EQ(e.fake.requests().back().header("Ocp-Apim-Subscription-Region"), "koreacentral");
    // A line break would end the header and begin another, so the region is refused instead of
    // being trimmed or sent.
    EXPECT_EQ(error_text(e.run("x", "microsoft", {std::nullopt, std::string("east\r\nX-Evil: 1")}).error()),
              "Microsoft Translator region is not valid (Settings ▸ Media)");
    e.fake.on("/ms/translate", [](const httplib::Request&) { return Reply{200, R"({"error":1})"}; });
    EXPECT_EQ(error_text(e.run("x", "microsoft").error()), "Microsoft: unexpected response");
}

TEST(GoogleCloud, KeyInAHeaderNeverInTheAddress) {
    Env e;
    e.keys.items["googlecloud"] = "gc-secret";
    e.fake.on("/gc/language/translate/v2", [](const httplib::Request& req) {
        json out = json::array();
        // The parsed body needs a name: before C++23, looping over a member of a temporary would
        // leave the loop with a destroyed object.
        const json sent = json::parse(req.body);
        for (auto& q : sent["q"]) out.push_back({{"translatedText", "G:" + q.get<std::string>()}});
        return Reply{200, json{{"data", {{"translations", out}}}}.dump()};
    });
    EXPECT_EQ(*e.run("a\nb", "googlecloud"), "G:a\nG:b");
    auto req = e.fake.requests()[0];
    EXPECT_TRUE(req.header("X-Goog-Api-Key") == "gc-secret");
    EXPECT_EQ(req.target.find("gc-secret"), std::string::npos);
    EXPECT_EQ(json::parse(req.body), json::parse(R"({"format":"text","q":["a","b"],"target":"ko"})"));
    e.fake.on("/gc/language/translate/v2", [](const httplib::Request&) { return Reply{200, R"({"data":{}})"}; });
    EXPECT_EQ(error_text(e.run("a", "googlecloud").error()), "Google Cloud: unexpected response");
    e.fake.on("/gc/language/translate/v2", [](const httplib::Request&) { return Reply{400, "API key gc-secret bad"}; });
    EXPECT_TRUE(error_text(e.run("a", "googlecloud").error()) == "Google Cloud HTTP 400 Bad Request: API key *** bad");
}

TEST(KeyedChecks, OrderAndTexts) {
    Env e;
    struct Case {
        std::string provider;
        std::map<std::string, std::string, std::less<>> keys;
        TranslateOptions options;
        std::string want;
    };
    // Rows with two faults show the order of the checks. For Amazon, ":secret" without a region
    // complains about the key form, so the key comes before the region. Blank values count as not
    // set: three spaces as a key, " / " as an instance, two spaces as a region.
    std::vector<Case> cases = {
        {"deepl", {}, {}, "DeepL API key not set (Settings ▸ Media)"},
        {"microsoft", {}, {}, "Microsoft Translator key not set (Settings ▸ Media)"},
        {"googlecloud", {{"googlecloud", "   "}}, {}, "Google Cloud Translation key not set (Settings ▸ Media)"},
        {"libretranslate", {}, {std::string(" / "), std::nullopt}, "LibreTranslate instance URL not set (Settings ▸ Media)"},
        {"papago", {}, {}, "Papago key not set (Settings ▸ Media, \"clientId:clientSecret\")"},
        {"papago", {{"papago", "id-only"}}, {}, "Papago key must be \"clientId:clientSecret\""},
        {"papago", {{"papago", "id: "}}, {}, "Papago key must be \"clientId:clientSecret\""},
        {"amazon", {}, {std::nullopt, std::string("us-east-1")},
         "Amazon Translate key not set (Settings ▸ Media, \"accessKey:secretKey\")"},
        {"amazon", {{"amazon", ":secret"}}, {}, "Amazon key must be \"accessKey:secretKey\""},
        {"amazon", {{"amazon", "a:b"}}, {std::nullopt, std::string("  ")},
         "Amazon Translate region not set (Settings ▸ Media, e.g. us-east-1)"},
        {"amazon", {{"amazon", "a:b"}}, {std::nullopt, std::string("evil.example/x?")},
         "Amazon Translate region is not valid (Settings ▸ Media, e.g. us-east-1)"},
    };
    for (const auto& c : cases) {
        // Replaces the whole map, so a key from the row before cannot satisfy a check in this one.
        e.keys.items = c.keys;
        auto r = e.run("text", c.provider, c.options);
        ASSERT_FALSE(r) << c.provider;
        EXPECT_EQ(error_text(r.error()), c.want) << c.provider;
    }
    EXPECT_EQ(e.fake.count(), 0u);
    // LibreTranslate looks at its instance before it reads the optional key.
    e.keys.reads = 0;
    ASSERT_FALSE(e.run("x", "libretranslate"));
    EXPECT_EQ(e.keys.reads.load(), 0);
}

TEST(LibreTranslate, InstanceTrimmedOptionalKeyAndEmptyChunk) {
    Env e;
    e.fake.on("/lt/translate", [](const httplib::Request& req) {
        return Reply{200, json{{"translatedText", "L:" + json::parse(req.body)["q"].get<std::string>()}}.dump()};
    });
    // Trailing blanks and the slash are cut before /translate is added, so the path becomes
    // /lt/translate without a double slash.
    TranslateOptions o{e.base + "/lt/ \t", std::nullopt};
    EXPECT_EQ(*e.run("hello", "libretranslate", o), "L:hello");
    // Without a stored key the body has no api_key member at all; the exact comparison would show
    // an empty one.
    EXPECT_EQ(json::parse(e.fake.requests().back().body),
              json::parse(R"({"format":"text","q":"hello","source":"auto","target":"ko"})"));
    e.keys.items["libretranslate"] = "lt-key";
    ASSERT_TRUE(e.run("hello", "libretranslate", o));
    EXPECT_TRUE(json::parse(e.fake.requests().back().body)["api_key"] == "lt-key");
    // The empty text is still one request with the empty chunk.
    auto before = e.fake.count();
    EXPECT_EQ(*e.run("", "libretranslate", o), "L:");
    EXPECT_EQ(e.fake.count(), before + 1);
    e.fake.on("/lt/translate", [](const httplib::Request&) { return Reply{500, "oops"}; });
    EXPECT_EQ(error_text(e.run("x", "libretranslate", o).error()), "LibreTranslate HTTP 500 Internal Server Error: oops");
}

TEST(Papago, DetectRules) {
    Env e;
    e.keys.items["papago"] = " client-id : client-secret ";
    std::string detected;
    // Each text gets a detection first, and its result decides whether a translation follows. The
    // handler picks its answer by the text, so each run below takes one chosen branch.
    e.fake.on("/papago/langs/v1/dect", [&](const httplib::Request& req) {
        std::string q = form_values(req.body, "query").at(0);
        if (q == "안녕") return Reply{200, R"({"langCode":"ko"})"};
        if (q == "???") return Reply{200, R"({"langCode":"unk"})"};
        if (q == "hola") return Reply{200, R"({"langCode":"es"})"};
        if (q == "boom") return Reply{500, "detect down"};
        // Without langCode the source falls back to en, as "hello" shows further down.
        return Reply{200, R"({"other":1})"};
    });
    e.fake.on("/papago/nmt/v1/translation", [](const httplib::Request& req) {
        auto p = form_pairs(req.body);
        std::string summary;
        for (auto& [k, v] : p) summary += k + "=" + v + ";";
        // The fields are echoed as the translation, so the expected text checks names, values and
        // their order at once.
        return Reply{200, json{{"message", {{"result", {{"translatedText", summary}}}}}}.dump()};
    });
    // A detected ko and an unk both end the work here: the text comes back unchanged, with no
    // translation request.
    EXPECT_EQ(*e.run("안녕", "papago"), "안녕");
    EXPECT_EQ(*e.run("???", "papago"), "???");
    EXPECT_EQ(e.fake.count(), 2u);  // detections only
    EXPECT_EQ(*e.run("hola", "papago"), "source=es;target=ko;text=hola;");
    EXPECT_EQ(*e.run("hello", "papago"), "source=en;target=ko;text=hello;");
    auto req = e.fake.requests().back();
    EXPECT_TRUE(req.header("X-NCP-APIGW-API-KEY-ID") == "client-id");
    EXPECT_TRUE(req.header("X-NCP-APIGW-API-KEY") == "client-secret");
    EXPECT_EQ(error_text(e.run("boom", "papago").error()), "Papago detect HTTP 500 Internal Server Error: detect down");
    e.fake.on("/papago/nmt/v1/translation", [](const httplib::Request&) { return Reply{401, "no client-secret"}; });
    // The secret half is masked by itself, not just the whole stored pair, which does not occur in
    // this body.
    EXPECT_EQ(error_text(e.run("hola", "papago").error()), "Papago HTTP 401 Unauthorized: no ***");
}

TEST(Amazon, SignedChunksShareOneDate) {
    Env e;
    e.keys.items["amazon"] = "AKIDEXAMPLE:secret-key";
    e.fake.on("/aws/us-east-1/", [](const httplib::Request& req) {
        // The answer carries the size of its chunk, so "A3000" twice shows that the split fell on
        // the line break.
        return Reply{200, json{{"TranslatedText", "A" + std::to_string(json::parse(req.body)["Text"].get<std::string>().size())}}.dump()};
    });
    // Two lines of 3000 bytes do not fit one 4000-byte chunk.
    std::string text = std::string(3000, 'a') + "\n" + std::string(3000, 'b');
    auto r = e.run(text, "amazon", {std::nullopt, std::string(" us-east-1 ")});
    ASSERT_TRUE(r) << error_text(r.error());
    EXPECT_EQ(*r, "A3000\nA3000");
    auto reqs = e.fake.requests();
    ASSERT_EQ(reqs.size(), 2u);
    for (const auto& q : reqs) {
        EXPECT_EQ(q.header("X-Amz-Date"), "20240102T030405Z");
        EXPECT_EQ(q.header("X-Amz-Target"), "AWSShineFrontendService_20170701.TranslateText");
        EXPECT_EQ(q.header("Content-Type"), "application/x-amz-json-1.1");
        // The signature covers the host as sent and the exact body bytes.
        std::string host = e.base.substr(std::string("http://").size());
        // The expected value comes from the same signing function, so this checks what is signed
        // (host with port, body, region, second) and not the algorithm.
        EXPECT_TRUE(q.header("Authorization") ==
                    sign_aws_v4(host, q.body, "AKIDEXAMPLE", "secret-key", "us-east-1", 1704164645));
        EXPECT_EQ(json::parse(q.body)["SourceLanguageCode"], "auto");
    }
    e.fake.on("/aws/us-east-1/", [](const httplib::Request&) { return Reply{400, R"({"message":"secret-key"})"}; });
    EXPECT_EQ(error_text(e.run("x", "amazon", {std::nullopt, std::string("us-east-1")}).error()),
              R"(Amazon Translate HTTP 400 Bad Request: {"message":"***"})");
    // Signing needs the time, so a failing clock ends the call, and its text comes through
    // unchanged.
    e.env.keyed.clock = [] { return Result<std::int64_t>(fail("clock error: before 1970")); };
    EXPECT_EQ(error_text(e.run("x", "amazon", {std::nullopt, std::string("us-east-1")}).error()),
              "clock error: before 1970");
}

TEST(OpenRouterPath, KeyModelRuleAndAnswer) {
    qlr::testing::FakeOpenAi fake("/api/v1");
    std::string base = fake.start();
    Keys keys;
    TranslateEnv env;
    env.keyed.keys = keys.reader();
    env.openrouter = base + "/api/v1";

    EXPECT_EQ(error_text(translate_to_korean("x", "openrouter:some/model", {}, env).error()),
              "OpenRouter API key not set (Settings ▸ Media)");
    EXPECT_EQ(fake.count(), 0u);

    keys.items["openrouter"] = "or-key";
    qlr::testing::FakeOpenAi::Chat c;
    // Both content and reasoning_content are blank, so the reasoning text is taken and trimmed.
    // Blank counts as empty here; a test for an empty string alone would stop at the two spaces.
    c.body = R"({"choices":[{"message":{"content":"  ","reasoning_content":" ","reasoning":" 번역 "}}]})";
    c.routed_via = "or-route";
    fake.set_chat(c);
    auto r = translate_to_korean("line one\nline two", "openrouter:empty", {}, env);
    ASSERT_TRUE(r) << error_text(r.error());
    EXPECT_EQ(*r, "번역");
    auto req = fake.last();
    EXPECT_EQ(req.path, "/api/v1/chat/completions");
    EXPECT_TRUE(fake.bearer_was(0, "or-key"));
    json body = req.json();
    // The id "openrouter:empty" leads to a body without a model, whereas "openrouter:m" below
    // sends "m".
    EXPECT_FALSE(body.contains("model"));
    EXPECT_DOUBLE_EQ(body["temperature"].get<double>(), 0.3);
    // The last 10 bytes of the instruction give way to the text: 228 bytes of instruction, then
    // the 17 bytes of the two lines, all in one message.
    EXPECT_EQ(body["messages"][0]["content"].get<std::string>(),
              std::string(kDefaultTranslationInstruction.substr(0, kDefaultTranslationInstruction.size() - 10)) +
                  "line one\nline two");
    EXPECT_EQ(kDefaultTranslationInstruction.size(), 238u);

    // Every answer's head is looked at for the route, failures too.
    c.status = 402;
    c.body = R"([{"error":{"message":"list form is not read"}}])";
    c.routed_via = "or-route-2";
    fake.set_chat(c);
    // An error in list form is not unpacked, so the raw body follows the status; the object form
    // below gives just its message.
    EXPECT_EQ(error_text(translate_to_korean("x", "openrouter:m", {}, env).error()),
              R"(LLM HTTP 402 Payment Required: [{"error":{"message":"list form is not read"}}])");
    // The route is read apart from the result, so the route of a failed call is still available.
    EXPECT_EQ(ai::last_routed(), "or-route-2");
    c.body = R"({"error":{"message":"no credits"}})";
    fake.set_chat(c);
    EXPECT_EQ(error_text(translate_to_korean("x", "openrouter:m", {}, env).error()),
              "LLM HTTP 402 Payment Required: no credits");
    EXPECT_EQ(fake.last().json()["model"], "m");
    c.status = 200;
    c.body = R"({"choices":[{"message":{"content":""}}]})";
    fake.set_chat(c);
    // A 200 without any text is still an error, so callers do not take an empty string for a
    // translation.
    EXPECT_EQ(error_text(translate_to_korean("x", "openrouter:m", {}, env).error()),
              "Not found: LLM returned an empty response");
}

TEST(KeyedRequests, AKeyGoesOverPlainHttpOnlyToThisMachineOrItsNetworks) {
    // Every host that is not this machine answers through the proxy, in every service's form.
    qlr::testing::KeyProxy outside(
        R"({"translations":[{"text":"T"}],"translatedText":"T","choices":[{"message":{"content":"T"}}]})");
    // The verdict depends on key and host together: refusal holds the service's prefix of the
    // error, or nullptr where the request has to go out.
    struct Case {
        const char* what;
        const char* provider;
        const char* host;  // the service's address
        bool keyed;
        const char* refusal;  // nullptr: sent
    };
    const Case cases[] = {
        {"DeepL on a public host", "deepl", "http://203.0.113.5/deepl", true, "DeepL: " },
        {"DeepL on a private network", "deepl", "http://192.168.0.20/deepl", true, nullptr},
        {"LibreTranslate with a key on a public host", "libretranslate", "http://lt.example.org", true, "LibreTranslate: "},
        {"LibreTranslate without a key on a public host", "libretranslate", "http://lt.example.org", false, nullptr},
        {"OpenRouter on a public host", "openrouter:m", "http://203.0.113.5/api/v1", true, "OpenRouter: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Keys keys;
        if (c.keyed) keys.items = {{"deepl", "deepl-key:fx"}, {"libretranslate", "lt-key"}, {"openrouter", "or-key"}};
        TranslateEnv env;
        env.keyed.keys = keys.reader();
        // Both DeepL addresses get the host, so the key's suffix cannot steer the request
        // elsewhere. The same host serves as OpenRouter address and as LibreTranslate instance,
        // and the provider picks the one that counts.
        env.keyed.hosts.deepl_free = env.keyed.hosts.deepl_paid = c.host;
        env.openrouter = c.host;
        TranslateOptions o{std::string(c.host), std::nullopt};
        auto r = translate_to_korean("hello", c.provider, o, env);
        // Taken once per row, so the counts below refer to this row's request alone.
        const auto seen = outside.take();
        if (c.refusal) {
            ASSERT_FALSE(r);
            EXPECT_EQ(error_text(r.error()), std::string(c.refusal) + kPlainHttpKeyText);
            EXPECT_TRUE(seen.empty()) << "nothing leaves before the refusal";
        } else {
            ASSERT_TRUE(r) << error_text(r.error());
            EXPECT_EQ(seen.size(), 1u);
        }
    }
}
