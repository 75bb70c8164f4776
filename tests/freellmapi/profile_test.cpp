// The translation profile: the model preference and what ensuring the profile asks of the
// gateway in each state it may be in.

#include <gtest/gtest.h>

#include "fakes/gateway_fake.hpp"
#include "freellmapi/client.hpp"
#include "freellmapi/profile.hpp"

using namespace qlr;
using namespace qlr::freellmapi;
using qlr::testing::FakeGateway;
using nlohmann::json;
using Calls = std::vector<std::string>;

namespace {

// The id is json rather than an integer so that a test can also pass text or a fraction, as the
// choice test does with "11" and 4.5.
json model(json id, std::string platform, std::string name) {
    return {{"id", std::move(id)}, {"platform", std::move(platform)}, {"modelId", std::move(name)}};
}

class Profile : public ::testing::Test {
protected:
    // The address comes from starting the gateway, so this has to run before a test can call
    // ensure_translation_profile(base, token).
    void SetUp() override {
        base = gw.start();
        token = gw.state().token;
    }
    // Writes the test makes the gateway do: every call but GET.
    std::vector<FakeGateway::Recorded> writes() const {
        // The records are copied in the order the gateway logged them, so a test can check the
        // writes by index.
        std::vector<FakeGateway::Recorded> out;
        for (auto& r : gw.requests())
            if (r.method != "GET") out.push_back(r);
        return out;
    }
    FakeGateway gw;
    std::string base;
    std::string token;
};

}  // namespace

TEST(ModelPreference, FiltersTable) {
    struct Case {
        json m;
        bool gemma, flagship, chat, llama;
    };
    // The rows come in near pairs that differ in one respect. Rows one and two show that letter
    // case is ignored in the model name but not in the platform: "GEMMA" passes, "OpenRouter" does
    // not. The filters may overlap, as minimax is both flagship and chat, and a name may pass
    // none, as llama-guard does. A kilo entry without a modelId still counts as chat, while a
    // gemma name without a platform passes nothing.
    const Case cases[] = {
        {model(1, "openrouter", "google/GEMMA-4-31B-it:free"), true, false, false, false},
        {model(1, "OpenRouter", "google/gemma-4-31b-it:free"), false, false, false, false},
        {model(1, "nvidia", "gemma-4-31b"), true, false, false, false},
        {model(1, "groq", "gemma-4-31b"), false, false, false, false},
        {model(1, "kilo", "nvidia/nemotron-3.5-super-vl:free"), false, true, false, false},
        {model(1, "kilo", "minimax/minimax-m3.1-flash"), false, true, true, false},
        {model(1, "kilo", "meta/llama-guard-4"), false, false, false, false},
        {model(1, "kilo", "qwen/qwen3-coder:free"), false, false, false, false},
        {model(1, "kilo", "some/chat"), false, false, true, false},
        {model(1, "cerebras", "llama-3.3-70b"), false, false, false, true},
        {model(1, "groq", "Llama-3.3-70B-versatile"), false, false, false, true},
        {json{{"id", 1}, {"platform", "kilo"}}, false, false, true, false},
        {json{{"id", 1}, {"modelId", "gemma-4-31b"}}, false, false, false, false},
    };
    for (const auto& c : cases) {
        // The rows have no names, so the model itself is printed to tell which one failed.
        EXPECT_EQ(prefer_gemma(c.m), c.gemma) << c.m;
        EXPECT_EQ(prefer_kilo_flagship(c.m), c.flagship) << c.m;
        EXPECT_EQ(prefer_kilo_chat(c.m), c.chat) << c.m;
        EXPECT_EQ(prefer_llama_fast(c.m), c.llama) << c.m;
    }
}

TEST(ModelPreference, ChoiceOrderAcrossFilters) {
    json models = json::array({
        model(9, "kilo", "kilo/chat-model"),
        model(5, "groq", "llama-3.3-70b-versatile"),
        model(7, "google", "gemma-4-31b-it"),
        model(3, "kilo", "nvidia/nemotron-3-ultra-550b-a55b:free"),
        model("11", "google", "gemma-4-31b-it"),  // a text id is never chosen
        model(4.5, "google", "gemma-4-31b-it"),
        model(12, "kilo", "x/nemotron-3.5-super-vl:free"),  // flagship, refused as chat
        "not a model",
    });
    // The filters rank before the array order: 7 is the gemma, 3 and 12 are flagships, 9 is the
    // kilo chat model and 5 the fast llama. Within the flagships, 3 stands before 12 just as in
    // the array. The plain string in the list is skipped without an error.
    EXPECT_EQ(choose_models(models), (std::vector<std::int64_t>{7, 3, 12, 9, 5}));
    // Priority is the position in the list counted from 1, so the order of the ids is what ranks
    // them.
    EXPECT_EQ(reorder_entries({7, 3}), json::parse(R"([{"modelDbId":7,"priority":1,"enabled":true},
                                                       {"modelDbId":3,"priority":2,"enabled":true}])"));
    // Anything but an array yields no choice instead of throwing.
    EXPECT_TRUE(choose_models(json::object()).empty());
}

TEST_F(Profile, ANewProfileIsCreatedAndFilledInPreferenceOrder) {
    gw.edit([](FakeGateway::State& s) {
        s.models = json::array({model(9, "kilo", "kilo/chat-model"), model(5, "groq", "llama-3.3-70b-versatile"),
                                model(7, "google", "gemma-4-31b-it"),
                                model(3, "kilo", "nvidia/nemotron-3-ultra-550b-a55b:free")});
    });
    ASSERT_TRUE(ensure_translation_profile(base, token));
    // The kilo key is looked up first and posted because the list has none. The new profile gets
    // id 100 from the gateway, its own models are read and found empty, and only then is the full
    // model list fetched to fill it.
    EXPECT_EQ(gw.calls(), (Calls{"GET /api/keys", "POST /api/keys", "GET /api/profiles", "POST /api/profiles",
                                 "GET /api/profiles/100/models", "GET /api/models", "PUT /api/profiles/100/reorder"}));
    auto w = writes();
    // This must be an ASSERT, since the lines below index up to w[2].
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0].json(), json({{"platform", "kilo"}}));
    EXPECT_EQ(w[1].json(), json({{"name", "cindral-translate"}, {"emoji", "🌐"}, {"empty", true}}));
    // The gateway lists 9, 5, 7, 3; the order sent is gemma 7, flagship 3, chat 9, llama 5.
    EXPECT_EQ(w[2].json(), reorder_entries({7, 3, 9, 5}));
    for (auto& r : gw.requests()) EXPECT_TRUE(r.authorised) << r.call();
}

TEST_F(Profile, AFilledProfileIsLeftAloneAndTheKiloEntryNotAddedTwice) {
    gw.edit([](FakeGateway::State& s) {
        // A kilo key that is disabled still counts as present, so no second one is posted.
        s.keys = json::parse(R"([{"id":1,"platform":"kilo","enabled":false}])");
        s.profiles = json::parse(R"([{"name":"cindral-translate","id":41}])");
        // One entry of whatever model is enough for the profile to count as filled. The outer
        // braces are the array's list and the inner ones build a single object.
        s.profile_models[41] = json::array({{{"modelDbId", 2}}});
    });
    ASSERT_TRUE(ensure_translation_profile(base, token));
    EXPECT_EQ(gw.calls(), (Calls{"GET /api/keys", "GET /api/profiles", "GET /api/profiles/41/models"}));
    EXPECT_TRUE(writes().empty());
}

TEST_F(Profile, AnEmptyOrUnreadableProfileIsFilled) {
    // Three answers count as not filled: an empty array, a failed request, and a 200 whose body is
    // an object, even though that object holds a list with an entry.
    for (auto script : {std::pair{200, std::string("[]")}, std::pair{500, std::string("{}")},
                        std::pair{200, std::string(R"({"models":[1]})")}}) {
        // One gateway serves all three rounds, so the log is cleared to keep each round's calls
        // apart.
        gw.clear_requests();
        gw.edit([&](FakeGateway::State& s) {
            s.keys = json::parse(R"([{"platform":"kilo"}])");
            s.profiles = json::parse(R"([{"name":"cindral-translate","id":41}])");
            s.models = json::array({model(5, "groq", "llama-3.3-70b-versatile")});
            s.scripted["GET /api/profiles/41/models"] = script;
        });
        ASSERT_TRUE(ensure_translation_profile(base, token));
        EXPECT_EQ(gw.calls().back(), "PUT /api/profiles/41/reorder") << script.second;
    }
}

TEST_F(Profile, AProfileWithoutAnIntegerIdIsCreatedAnew) {
    gw.edit([](FakeGateway::State& s) {
        s.keys = json::parse(R"([{"platform":"kilo"}])");
        // The first match decides: the later good entry is not looked at.
        s.profiles = json::parse(R"([{"name":"cindral-translate","id":"41"},{"name":"cindral-translate","id":42}])");
    });
    ASSERT_TRUE(ensure_translation_profile(base, token));
    auto calls = gw.calls();
    ASSERT_GE(calls.size(), 3u);
    // Index 2 is the create call because the kilo key exists: GET keys, GET profiles, then POST
    // with no key write in between.
    EXPECT_EQ(calls[2], "POST /api/profiles");
    EXPECT_EQ(calls.back(), "GET /api/models") << "no model passes a filter: nothing is reordered";
}

TEST_F(Profile, FailuresAndTheirTexts) {
    struct Case {
        std::string call;
        std::pair<int, std::string> answer;
        std::string want;  // empty: success
    };
    // A 200 without an integer id gives the fixed creation text. Other failures give the status
    // followed by the error.message of a JSON body, or by the raw body when it is plain text such
    // as "down". Both key calls may fail and the profile is still made.
    const Case cases[] = {
        {"POST /api/profiles", {200, "{}"}, "freellmapi: 묶음을 만들지 못했습니다"},
        {"POST /api/profiles", {200, R"({"id":1.5})"}, "freellmapi: 묶음을 만들지 못했습니다"},
        {"POST /api/profiles", {409, R"({"error":{"message":"exists"}})"}, "freellmapi HTTP 409 exists"},
        {"GET /api/profiles", {500, "down"}, "freellmapi HTTP 500 down"},
        {"GET /api/models", {502, "bad gateway"}, "freellmapi HTTP 502 bad gateway"},
        {"PUT /api/profiles/100/reorder", {400, R"({"error":{"message":"no"}})"}, "freellmapi HTTP 400 no"},
        {"POST /api/keys", {500, "ignored"}, ""},
        {"GET /api/keys", {500, "ignored"}, ""},
    };
    for (const auto& c : cases) {
        // Each case needs its own gateway: a profile left by an earlier case would skip the create
        // call, and the reorder case relies on the first new id being 100.
        FakeGateway fresh;
        std::string b = fresh.start();
        fresh.edit([&](FakeGateway::State& s) {
            // One model that passes a filter is needed, or the run would end before the reorder
            // call.
            s.models = json::array({model(5, "groq", "llama-3.3-70b-versatile")});
            s.scripted[c.call] = c.answer;
        });
        auto r = ensure_translation_profile(b, fresh.state().token);
        // A success maps to the empty string, and error() is read only on failure.
        EXPECT_EQ(r ? std::string() : error_text(r.error()), c.want) << c.call;
    }
}
