/*
 * Runs translate_to_korean against local HTTP fakes for the services that need no key: the Google
 * web path, MyMemory and Lingva. A test registers a handler for a path, translates, then checks
 * the joined text or the error text and the requests the fake has recorded. Registering the same
 * path again changes the answer for later calls, while the request count keeps growing through the
 * test. The chunk tests mark each line's position in the first letters of its text, so handlers
 * can pick delays and answers by position.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fakes/translation_fake.hpp"
#include "translation/translate.hpp"

using namespace qlr;
using namespace qlr::translation;
using qlr::testing::FakeTranslator;
using Reply = FakeTranslator::Reply;
using nlohmann::json;

namespace {

// The Google web answer shape: [[["translated","source",null,null], ...], null, "en"].
std::string google_answer(const std::vector<std::string>& parts) {
    json segs = json::array();
    for (const auto& p : parts) segs.push_back(json::array({p, "src", nullptr, nullptr}));
    return json::array({segs, nullptr, "en"}).dump();
}

std::string q_of(const httplib::Request& req) { return req.has_param("q") ? req.get_param_value("q") : ""; }

// Upper-cases ASCII letters so a translation is visibly the input's.
std::string shout(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// The constructor starts the fake first, because its base address, known only then, goes into the
// environment that run passes on.
struct Env {
    FakeTranslator fake;
    TranslateEnv env;
    Env() {
        std::string base = fake.start();
        env.free = {base + "/google", base + "/mymemory", {}};
        // No account has a key here, so a provider that needed one would fail with a key error
        // instead of translating.
        env.keyed.keys = [](std::string_view) { return std::optional<std::string>{}; };
    }
    Result<std::string> run(std::string_view text, std::string_view provider = "google") {
        return translate_to_korean(text, provider, {}, env);
    }
};

std::string dead_address() {
    qlr::testing::FakeServer s;
    std::string base = s.start();
    s.stop();
    return base;
}

}  // namespace

TEST(FreeGoogle, RequestShapeAndAnswerParts) {
    Env e;
    e.fake.on("/google/translate_a/single", [](const httplib::Request&) {
        // The last three entries hold no usable text: an empty array, a number in first place, and
        // a bare string. They are skipped, and the two good parts join without a separator, the
        // blank coming from the first part itself.
        return Reply{200, R"([[["안녕 ","Hello ",null],["세상","world"],[],[5],"x"],null,"en"])"};
    });
    auto r = e.run("Hello world/&?");
    ASSERT_TRUE(r) << error_text(r.error());
    EXPECT_EQ(*r, "안녕 세상");
    auto req = e.fake.requests().at(0);
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.query, "client=gtx&sl=auto&tl=ko&dt=t&q=Hello%20world%2F%26%3F");
    EXPECT_EQ(req.header("User-Agent"), "Mozilla/5.0 (Quillora)");

    // Any other shape is an empty text, not an error.
    e.fake.on("/google/translate_a/single", [](const httplib::Request&) { return Reply{200, R"({"a":1})"}; });
    EXPECT_EQ(*e.run("x"), "");
    e.fake.on("/google/translate_a/single", [](const httplib::Request&) { return Reply{429, "slow down"}; });
    EXPECT_EQ(error_text(e.run("x").error()), "translate HTTP 429 Too Many Requests");
    // A 200 answer that does not parse as JSON counts as a network error, unlike valid JSON of the
    // wrong shape above.
    e.fake.on("/google/translate_a/single", [](const httplib::Request&) { return Reply{200, "<html>"}; });
    EXPECT_TRUE(error_text(e.run("x").error()).starts_with("network: "));
}

TEST(FreeGoogle, UnknownAndMiscasedIdsUseTheWebPath) {
    Env e;
    e.fake.on("/google/translate_a/single",
              [](const httplib::Request& req) { return Reply{200, google_answer({shout(q_of(req))})}; });
    // Ids match case-sensitively: "DeepL" is not "deepl", and "openrouter" without a colon and
    // model is not the LLM route.
    for (const char* id : {"google", "Google", "whatever", "openrouter", "DeepL"}) {
        auto r = e.run("hi", id);
        ASSERT_TRUE(r) << id;
        EXPECT_EQ(*r, "HI") << id;
    }
}

TEST(FreePath, EmptyAndBlankTextsMakeNoRequest) {
    Env e;
    EXPECT_EQ(*e.run(""), "");
    EXPECT_EQ(*e.run("\n\n"), "");
    EXPECT_EQ(e.fake.count(), 0u);
}

TEST(FreePath, LineCountFallbackGoesLineByLine) {
    Env e;
    // A whole chunk comes back merged onto one line; single lines come back with a line break.
    e.fake.on("/google/translate_a/single", [](const httplib::Request& req) {
        std::string q = q_of(req);
        // Three lines went in and one came back, so the count no longer matches and the chunk is
        // sent again line by line.
        if (q.find('\n') != std::string::npos) return Reply{200, google_answer({"merged"})};
        // This single-line answer joins to "ONE\n!"; the fallback turns the break into a blank,
        // which keeps the number of lines right.
        return Reply{200, google_answer({shout(q) + "\n", "!"})};
    });
    auto r = e.run("one\n\ntwo");
    ASSERT_TRUE(r) << error_text(r.error());
    EXPECT_EQ(*r, "ONE !\n\nTWO !");
    EXPECT_EQ(e.fake.count(), 3u);  // the chunk, then two lines (the blank one is not sent)

    // A one-line chunk is never retried.
    auto before = e.fake.count();
    EXPECT_EQ(*e.run("solo"), "SOLO\n!");
    EXPECT_EQ(e.fake.count(), before + 1);
}

TEST(FreePath, TrailingBlankLineDoesNotForceTheFallback) {
    Env e;
    e.fake.on("/google/translate_a/single", [](const httplib::Request& req) {
        std::string q = q_of(req);
        while (!q.empty() && q.back() == '\n') q.pop_back();  // the service drops the blank line
        return Reply{200, google_answer({shout(q)})};
    });
    // Two lines of content come back as two lines. The missing blank line at the end is accepted,
    // and the result has no trailing break.
    auto r = e.run("la la\nhey\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "LA LA\nHEY");
    EXPECT_EQ(e.fake.count(), 1u);
}

TEST(FreePath, ChunksInFlightAtMostFourAndResultsInOrder) {
    Env e;
    // Ten chunks of one 1400-byte line each; earlier chunks answer later.
    std::vector<std::string> lines;
    std::string text;
    for (int i = 0; i < 10; ++i) {
        // Two such lines and a break make 2801 bytes, too much for one chunk; the first letter, a
        // to j, marks the position.
        lines.push_back(std::string(1, static_cast<char>('a' + i)) + std::string(1399, 'x'));
        text += (i ? "\n" : "") + lines.back();
    }
    e.fake.on("/google/translate_a/single", [](const httplib::Request& req) {
        std::string q = q_of(req);
        int idx = q[0] - 'a';
        // Chunk a waits 155 ms and chunk j 20 ms, so answers tend to arrive out of order and the
        // join must follow chunk order.
        return Reply{200, google_answer({shout(q.substr(0, 1))}), "application/json",
                     std::chrono::milliseconds(20 + 15 * (9 - idx))};
    });
    auto r = e.run(text);
    ASSERT_TRUE(r) << error_text(r.error());
    EXPECT_EQ(*r, "A\nB\nC\nD\nE\nF\nG\nH\nI\nJ");
    EXPECT_EQ(e.fake.count(), 10u);
    // Equality, not a ceiling: ten slow chunks should fill all four slots, and a fifth request at
    // once would break the limit.
    EXPECT_EQ(e.fake.max_in_flight(), 4);
}

TEST(FreePath, FallbackLinesAtMostSixPerChunk) {
    Env e;
    // Five chunks of fourteen 100-byte lines; every whole chunk answers one line, so each
    // goes line by line. Lines are named "c{chunk}l{line}".
    std::string text;
    for (int c = 0; c < 5; ++c)
        for (int l = 0; l < 14; ++l) {
            std::string name = "c" + std::to_string(c) + "l" + std::to_string(l) + " ";
            text += (text.empty() ? "" : "\n") + name + std::string(100 - name.size(), 'x');
        }
    // Groups single lines by chunk: "c3l7 xxx" is cut at the l and gives "c3". Whole chunks
    // contain a break and share the empty name.
    e.fake.group_by([](const httplib::Request& req) {
        std::string q = q_of(req);
        return q.find('\n') == std::string::npos ? q.substr(0, q.find('l')) : std::string();
    });
    e.fake.on("/google/translate_a/single", [](const httplib::Request& req) {
        std::string q = q_of(req);
        if (q.find('\n') != std::string::npos) return Reply{200, google_answer({"merged"})};
        return Reply{200, google_answer({q.substr(0, q.find(' '))}), "application/json", std::chrono::milliseconds(30)};
    });
    auto r = e.run(text);
    ASSERT_TRUE(r) << error_text(r.error());
    std::string want;
    for (int c = 0; c < 5; ++c)
        for (int l = 0; l < 14; ++l) want += (want.empty() ? "" : "\n") + ("c" + std::to_string(c) + "l" + std::to_string(l));
    EXPECT_EQ(*r, want);
    EXPECT_LE(e.fake.max_in_group(), 6);
    EXPECT_GE(e.fake.max_in_group(), 2);
    // Four chunks at once with six lines each give the ceiling of 24.
    EXPECT_LE(e.fake.max_in_flight(), 24);
    EXPECT_GT(e.fake.max_in_flight(), 6);  // several chunks' lines at once
}

TEST(FreePath, FirstErrorInChunkOrderWins) {
    Env e;
    // Chunk b fails late with 429, chunk c fails at once with 500: b's error is the answer.
    std::string text = "a" + std::string(1400, 'x') + "\nb" + std::string(1400, 'x') + "\nc" + std::string(1400, 'x');
    e.fake.on("/google/translate_a/single", [](const httplib::Request& req) {
        char first = q_of(req)[0];
        // By the time this answer arrives, the 500 of chunk c has normally been in for a while;
        // taking the first failure in time would report that one.
        if (first == 'b') return Reply{429, "", "text/plain", std::chrono::milliseconds(150)};
        if (first == 'c') return Reply{500, "", "text/plain"};
        return Reply{200, google_answer({"A"}), "application/json", std::chrono::milliseconds(50)};
    });
    EXPECT_EQ(error_text(e.run(text).error()), "translate HTTP 429 Too Many Requests");
}

TEST(FreeMyMemory, ShapeLimitAndErrors) {
    Env e;
    e.fake.on("/mymemory/get", [](const httplib::Request& req) {
        return Reply{200, json{{"responseData", {{"translatedText", "[" + std::to_string(q_of(req).size()) + "]"}}}}.dump()};
    });
    // A 1000-byte line in 450-byte pieces: at least three requests.
    std::string line;
    // Each word is three bytes, so the loop ends with 334 words and 1002 bytes; pieces of at most
    // 450 bytes then need at least three requests.
    for (int i = 0; line.size() < 1000; ++i) line += "w" + std::to_string(i % 10) + " ";
    auto r = e.run(line, "mymemory");
    ASSERT_TRUE(r) << error_text(r.error());
    auto reqs = e.fake.requests();
    EXPECT_GE(reqs.size(), 3u);
    for (const auto& q : reqs) {
        EXPECT_TRUE(q.query.ends_with("&langpair=autodetect%7Cko")) << q.query;
        EXPECT_TRUE(q.query.starts_with("q=")) << q.query;
    }
    e.fake.on("/mymemory/get", [](const httplib::Request&) { return Reply{200, R"({"responseData":null})"}; });
    EXPECT_EQ(*e.run("x", "mymemory"), "");
    e.fake.on("/mymemory/get", [](const httplib::Request&) { return Reply{503, ""}; });
    EXPECT_EQ(error_text(e.run("x", "mymemory").error()), "translate HTTP 503 Service Unavailable");
}

TEST(FreeLingva, InstanceWalkAndLastFailure) {
    FakeTranslator bad_gateway, no_field, good;
    std::string refusing = dead_address();
    std::string b502 = bad_gateway.start(), bnf = no_field.start(), bgood = good.start();
    bad_gateway.on("/api/v1/auto/ko/hello you", [](const httplib::Request&) { return Reply{502, "bad"}; });
    no_field.on("/api/v1/auto/ko/hello you", [](const httplib::Request&) { return Reply{200, R"({"info":1})"}; });
    good.on("/api/v1/auto/ko/hello you", [](const httplib::Request&) { return Reply{200, R"({"translation":"안녕"})"}; });
    auto host = [](const std::string& base) { return base.substr(std::string("http://").size()); };

    TranslateEnv env;
    // The walk passes the refused address and the 502, stops at the first good answer, and so
    // never reaches the fourth.
    env.free.lingva = {refusing, b502, bgood, bnf};
    auto r = translate_to_korean("hello you", "lingva", {}, env);
    ASSERT_TRUE(r) << error_text(r.error());
    EXPECT_EQ(*r, "안녕");
    EXPECT_EQ(bad_gateway.count(), 1u);
    EXPECT_EQ(no_field.count(), 0u);
    EXPECT_EQ(good.requests().at(0).target, "/api/v1/auto/ko/hello%20you");

    // With every instance failing, the error names the last one tried; the earlier failures are
    // not listed.
    env.free.lingva = {refusing, b502, bnf, b502};
    EXPECT_EQ(error_text(translate_to_korean("hello you", "lingva", {}, env).error()),
              "Lingva failed (" + host(b502) + ": HTTP 502 Bad Gateway)");
    env.free.lingva = {b502, bnf};
    EXPECT_EQ(error_text(translate_to_korean("hello you", "lingva", {}, env).error()),
              "Lingva failed (" + host(bnf) + ": no translation field)");
    env.free.lingva = {b502, refusing};
    auto refused = error_text(translate_to_korean("hello you", "lingva", {}, env).error());
    EXPECT_TRUE(refused.starts_with("Lingva failed (" + host(refusing) + ": ")) << refused;

    // A body that is not JSON ends the walk at once.
    FakeTranslator broken;
    std::string bbroken = broken.start();
    broken.on("/api/v1/auto/ko/hello you", [](const httplib::Request&) { return Reply{200, "<html>"}; });
    auto before = good.count();
    // The good instance stands next in the list, so its unchanged count shows the walk did not go
    // on.
    env.free.lingva = {bbroken, bgood};
    EXPECT_TRUE(error_text(translate_to_korean("hello you", "lingva", {}, env).error()).starts_with("network: "));
    EXPECT_EQ(good.count(), before);
    env.free.lingva = {};
    EXPECT_EQ(error_text(translate_to_korean("x", "lingva", {}, env).error()), "Lingva failed (no instance reachable)");
}
