// Every outbound client of the program against a hostile service: decompression bombs,
// a body that never ends, redirects to ftp:// and to another server, and error answers
// whose body is cut off. Each must end with its own clear text, keep its memory bounded,
// and never hand a key to a server it was not sent to.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "ai/chat.hpp"
#include "ai/stream.hpp"
#include "core/http.hpp"
#include "fakes/hostile_server.hpp"
#include "github/github.hpp"
#include "knowledge/knowledge.hpp"
#include "lib/data_dir.hpp"
#include "lyrics/providers.hpp"
#include "relay/round.hpp"
#include "secrets/keychain.hpp"
#include "secrets/memory_keychain.hpp"
#include "support/skip.hpp"
#include "translation/translate.hpp"

using namespace qlr;
using qlr::testing::Hostile;
using qlr::testing::HostileServer;
using qlr::testing::PeakMemory;

namespace {

// Every key here ends in "never-elsewhere", so the redirect test finds a leak of any of them with
// one search, whatever stands before it ("Bearer " or the like). A new key needs the same ending.
constexpr const char* kAiKey = "sk-ai-key-never-elsewhere";
constexpr const char* kDeeplKey = "deepl-key-never-elsewhere";
constexpr const char* kMsKey = "ms-key-never-elsewhere";
constexpr const char* kGithubToken = "gh-token-never-elsewhere";
constexpr const char* kRelayToken = "relay-token-never-elsewhere";
constexpr const char* kDs = "apps/qlr/library";

// Made in Env::SetUp and deleted in Env::TearDown. All tests share it, so what one test sets must
// be reset before the next.
HostileServer* g_service = nullptr;  // the service every client is pointed at
// Holds "data", "root" and the endpoints file. The relay client reads it when it runs, not when
// the list of clients is built.
std::filesystem::path g_tmp;

std::string text_of(const AppError& e) { return error_text(e); }

// Drops the value and keeps only "ok" or the error text, so clients with different result types
// fit the one signature of Client::run.
template <class T>
std::string outcome(const Result<T>& r) {
    return r ? std::string("ok") : text_of(r.error());
}

// Two accounts give the same AI key, so chat and AI translation can be held against one expected
// header value. The GitHub and relay tokens are not here: Env::SetUp puts them in the keychain.
ai::KeyReader ai_keys() {
    return [](std::string_view account) -> std::optional<std::string> {
        if (account == "aiprov:x" || account == "openrouter") return std::string(kAiKey);
        if (account == "deepl") return std::string(kDeeplKey);
        if (account == "microsoft") return std::string(kMsKey);
        return std::nullopt;
    };
}

// Points the free, the keyed and the AI translation at the same base, so whichever engine a client
// names, its request lands on the hostile service.
translation::TranslateEnv translate_env(const std::string& base) {
    translation::TranslateEnv env;
    env.free.google = base;
    env.free.mymemory = base;
    env.free.lingva = {base};
    env.keyed.hosts = {base, base, base, base, base, base};
    env.keyed.keys = ai_keys();
    // A fixed time keeps the runs independent of the machine's clock.
    env.keyed.clock = [] { return Result<std::int64_t>(1704164645); };
    env.openrouter = base + "/v1";
    return env;
}

// One client of the program as a test drives it: what it answers (or its error text),
// given the service's base address.
struct Client {
    // Also the lookup key of the expected texts and of failure_prefix, and compared in the bomb
    // test; a rename has to be made there too.
    std::string name;
    std::function<std::string(const std::string& base)> run;
    std::string key_header;  // the header that carries its key; empty for a client without one
    // The whole header value with its scheme word, for instance "Bearer " and then the key, since
    // the test compares it for equality.
    std::string key;
    // The key is curl's own credential, which curl drops on the way elsewhere, so the
    // redirect is followed without it.
    bool follows_without_key = false;
};

// Puts status, body size and the cut mark into one line, so a test can compare them at once: a
// body of "{}" with status 200 gives "status 200 body 2".
std::string general_get(const std::string& base) {
    auto c = http_client();
    auto r = c->get(base + "/anything");
    if (!r) return text_of(network_error(r.error()));
    return fmt::format("status {} body {}{}", r->status, r->body.size(), r->body_cut ? " cut" : "");
}

// Built anew on each call and run with the service's base. The GitHub entry ignores that argument,
// because its address comes from the endpoints file written in Env::SetUp.
std::vector<Client> clients() {
    return {
        {"general client", general_get, "", ""},
        {"AI one-shot",
         [](const std::string& b) { return outcome(ai::chat_once(b, "aiprov:x", "m", "hi", ai_keys())); },
         "authorization", std::string("Bearer ") + kAiKey, true},
        {"AI model list",
         [](const std::string& b) { return outcome(ai::list_models(b, "aiprov:x", ai_keys())); }, "authorization",
         std::string("Bearer ") + kAiKey, true},
        {"AI stream",
         [](const std::string& b) {
             // The request id 7 differs from the 99 that the cancellation test marks, so the two
             // tests do not share a mark.
             return outcome(ai::chat_stream({7, b, "aiprov:x", "m", "hi", nlohmann::json::array()}, ai_keys(), {}));
         },
         "authorization", std::string("Bearer ") + kAiKey, true},
        {"AI translation",
         [](const std::string& b) {
             return outcome(translation::translate_to_korean("hello", "openrouter:m", {}, translate_env(b)));
         },
         "authorization", std::string("Bearer ") + kAiKey, true},
        {"DeepL",
         [](const std::string& b) { return outcome(translation::translate_to_korean("hello", "deepl", {}, translate_env(b))); },
         "authorization", std::string("DeepL-Auth-Key ") + kDeeplKey},
        {"Microsoft",
         [](const std::string& b) {
             return outcome(translation::translate_to_korean("hello", "microsoft", {}, translate_env(b)));
         },
         "ocp-apim-subscription-key", kMsKey},
        {"free translation",
         [](const std::string& b) { return outcome(translation::translate_to_korean("hello", "google", {}, translate_env(b))); },
         "", ""},
        {"GitHub",
         [](const std::string&) { return outcome(github::gh_get_contents("o", "r", "main", "log/a.jsonl")); },
         "authorization", std::string("Bearer ") + kGithubToken, true},
        {"relay",
         [](const std::string& b) { return outcome(relay::relay_round((g_tmp / "root").string(), kDs, b)); },
         "authorization", std::string("Bearer ") + kRelayToken, true},
        {"encyclopedia",
         [](const std::string& b) {
             // The wait callback returns at once, so repeated attempts add no delay here.
             return outcome(song::wikipedia_search("en", "x", song::ArticleKind::Any, "",
                                                        song::SongServices::all_at(b), [](auto) {}));
         },
         "", ""},
        {"lyrics", [](const std::string& b) { return outcome(song::search_lyrics("a", "t", song::SongServices::all_at(b))); },
         "", ""},
    };
}

// The text a client with this name gives when the service's answer cannot be read.
std::string failure_prefix(const std::string& name) { return name == "relay" ? "중계에 닿지 못함: " : "network: "; }

class Env : public ::testing::Environment {
public:
    // Runs once before the first test, and the order counts: the server has to be started before
    // its base address can be written to the endpoints file, and the keychain has to be replaced
    // before keys are stored.
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qlr-hostile-XXXXXX").string();
        // mkdtemp overwrites the X's in place, so it needs a writable buffer, and the real path
        // can be read from tmpl only afterwards.
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        g_tmp = tmpl;
        std::filesystem::create_directories(g_tmp / "data");
        std::filesystem::create_directories(g_tmp / "root");
        std::ofstream(g_tmp / "data" / "cindral-device.json") << "{\"dev\":\"mac-4kq2\",\"host\":\"Mac\"}\n";
        ASSERT_TRUE(set_data_dir(g_tmp / "data"));
        g_service = new HostileServer();
        const std::string base = g_service->start();
        std::ofstream(g_tmp / "endpoints.json") << "{\"github_api\":\"" << base << "\"}";
        ::setenv("QUILLORA_ENDPOINTS", (g_tmp / "endpoints.json").c_str(), 1);
        // From here on keychain_set writes to memory, so the two test tokens stay out of the
        // user's own keychain.
        install_keychain_backend(std::make_shared<MemoryKeychain>());
        ASSERT_TRUE(keychain_set("github", kGithubToken));
        ASSERT_TRUE(keychain_set("relay", kRelayToken));
        // Made before any memory is measured.
        qlr::testing::gzip_bomb_bytes();
        qlr::testing::brotli_bomb_bytes();
    }
    void TearDown() override {
        // If SetUp stopped early the pointer is still null and delete does nothing. The error code
        // keeps a failed removal from throwing.
        delete g_service;
        std::error_code ec;
        std::filesystem::remove_all(g_tmp, ec);
    }
};
// The initialiser runs before main, so the environment is registered before the tests start.
// GoogleTest owns the object and deletes it.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new Env);

// Clears what the last test left on the shared server. Tests that loop over clients also reset it
// themselves.
struct Hostility : ::testing::Test {
    void SetUp() override { g_service->reset(); }
};

TEST_F(Hostility, BombsAndEndlessBodiesEndWithTheCapTextInBoundedMemory) {
    // The baseline is taken once, before the loops, so the limit at the end covers the highest
    // point of all clients and all three bodies together.
    const bool reset = PeakMemory::reset();
    const auto before = PeakMemory::now();
    // Without a peak and a baseline the final comparison would mean nothing, so the test reports
    // that it cannot run instead of passing.
    if (!reset || !before) QLR_CANNOT_RUN("the process's peak memory cannot be measured here");
    for (const Hostile& h : {Hostile::gzip_bomb(), Hostile::brotli_bomb(), Hostile::endless()}) {
        g_service->otherwise(h);
        for (const auto& c : clients()) {
            SCOPED_TRACE(c.name + " / answer kind " + std::to_string(static_cast<int>(h.kind)));
            const std::string text = c.run(g_service->base());
            // For these four the cap text may stand anywhere in the result. The others must begin
            // with it right after their own prefix, which for the relay is its Korean one.
            if (c.name == "lyrics" || c.name == "free translation" || c.name == "encyclopedia" ||
                c.name == "general client") {
                EXPECT_NE(text.find("network: response body larger than"), std::string::npos) << text;
            } else {
                EXPECT_TRUE(text.starts_with(failure_prefix(c.name) + "response body larger than")) << text;
            }
        }
    }
    // Read only after the last run. The limit of 192 << 20 is 201326592 bytes, less than half of
    // one decoded bomb, so a single client that held a whole bomb would go over it.
    const auto peak = PeakMemory::peak();
    ASSERT_TRUE(peak);
    // Each bomb decodes to 512 MiB and the endless body never stops; what the clients held
    // at most must stay far below that.
    EXPECT_LT(*peak - *before, std::size_t{192} << 20) << "peak grew by " << ((*peak - *before) >> 20) << " MiB";
}

// A plain HTTP listener is enough for the ftp address, because the test only counts connections
// and never needs an FTP answer.
TEST_F(Hostility, NoRedirectLeadsToFtp) {
    HostileServer ftp_side;  // stands where the ftp:// address points
    ftp_side.start();
    g_service->otherwise(Hostile::redirect(fmt::format("ftp://127.0.0.1:{}/x", ftp_side.port())));
    for (const auto& c : clients()) {
        SCOPED_TRACE(c.name);
        const std::string text = c.run(g_service->base());
        // The text has to name ftp, so a client that fails for some unrelated reason does not
        // pass.
        EXPECT_NE(text.find("ftp"), std::string::npos) << text;
        EXPECT_NE(text, "ok");
    }
    // Counts connections and not requests, so even an attempt that sent nothing would show.
    EXPECT_EQ(ftp_side.connections(), 0);
}

// The two servers run at the same time on different ports, which is enough to make the second one
// "another server" for the port rule in the refusal text.
TEST_F(Hostility, KeysNeverFollowARedirectToAnotherServer) {
    HostileServer other;
    other.otherwise(Hostile::json("{}", 200));
    const std::string elsewhere = other.start();
    g_service->otherwise(Hostile::redirect(elsewhere + "/landed"));
    for (const auto& c : clients()) {
        // Clients without a key have nothing to leak; the end of the test covers a redirect
        // without one.
        if (c.key.empty()) continue;
        SCOPED_TRACE(c.name);
        // Both servers are reset for each client, so the requests they recorded belong to this
        // client alone. The answers are then set again.
        g_service->reset();
        g_service->otherwise(Hostile::redirect(elsewhere + "/landed"));
        other.reset();
        other.otherwise(Hostile::json("{}", 200));
        const std::string text = c.run(g_service->base());
        // Two outcomes are allowed: clients whose key curl drops do arrive at the other server,
        // while the rest must refuse the redirect with this text.
        if (c.follows_without_key)
            EXPECT_FALSE(other.requests().empty());
        else
            EXPECT_NE(text.find("redirect to another scheme, host or port refused"), std::string::npos) << text;
        // front() on an empty list is undefined, so the loop must stop here if the client never
        // reached its service.
        ASSERT_FALSE(g_service->requests().empty());
        EXPECT_EQ(g_service->requests().front().header(c.key_header), c.key) << "the key reached its own service";
        // Looks at every header and not only key_header, so a key sent on under another name is
        // found too.
        for (const auto& seen : other.requests())
            for (const auto& [name, value] : seen.headers)
                EXPECT_EQ(value.find("never-elsewhere"), std::string::npos) << name;
        if (!c.follows_without_key) EXPECT_TRUE(other.requests().empty());
    }
    // A request without a key still follows a redirect.
    other.reset();
    other.otherwise(Hostile::json("{}", 200));
    // The service still answers with the redirect set for the last keyed client, so the two bytes
    // are the "{}" of the other server.
    EXPECT_EQ(general_get(g_service->base()), "status 200 body 2");
    EXPECT_EQ(other.requests().size(), 1u);
}

TEST_F(Hostility, CutErrorBodiesGiveTheStatusErrors) {
    // Whole texts, compared for equality: those ending in ": " show that no part of the cut body
    // was added. at() throws for an unknown name, so a new client needs a row here.
    const std::map<std::string, std::pair<int, std::string>> want = {
        {"general client", {500, "status 500 body 0 cut"}},
        {"AI one-shot", {500, "LLM HTTP 500 Internal Server Error: "}},
        {"AI model list", {401, "LLM HTTP 401 Unauthorized: "}},
        {"AI stream", {502, "LLM HTTP 502 Bad Gateway: "}},
        {"AI translation", {429, "LLM HTTP 429 Too Many Requests: "}},
        {"DeepL", {403, "DeepL HTTP 403 Forbidden: "}},
        {"Microsoft", {500, "Microsoft HTTP 500 Internal Server Error: "}},
        {"free translation", {429, "translate HTTP 429 Too Many Requests"}},
        {"GitHub", {500, "GitHub HTTP 500 Internal Server Error: "}},
        {"relay", {500, "중계 500: "}},
        {"encyclopedia", {503, "Not found: wikipedia http 503"}},
        {"lyrics", {500, "lrclib HTTP 500"}},
    };
    for (const auto& c : clients()) {
        SCOPED_TRACE(c.name);
        const auto& [status, text] = want.at(c.name);
        g_service->reset();
        g_service->otherwise(Hostile::cut(status));
        EXPECT_EQ(c.run(g_service->base()), text);
    }
}

TEST_F(Hostility, CutErrorBodiesKeepTheRetriesAndTheCandidateWalk) {
    // A cut 404 on the first AI address still moves on to the "/v1" one.
    g_service->on("/api/chat/completions", Hostile::cut(404));
    // Reached only if the client reads the cut 404 as a 404. Were it taken for a network failure,
    // the walk would end at the first address.
    g_service->on("/api/v1/chat/completions", Hostile::json(R"({"choices":[{"message":{"content":"hi"}}]})"));
    auto once = ai::chat_once(g_service->base() + "/api", "aiprov:x", "m", "hi", ai_keys());
    ASSERT_TRUE(once) << text_of(once.error());
    EXPECT_EQ(*once, "hi");

    // A 409 whose body is cut is still a conflict, which the folder sync retries.
    g_service->reset();
    g_service->otherwise(Hostile::cut(409));
    auto put = github::gh_put_contents("o", "r", "main", "log/a.jsonl", "x", "m", "");
    ASSERT_FALSE(put);
    EXPECT_TRUE(text_of(put.error()).starts_with("CONFLICT")) << text_of(put.error());

    // A 429 from Wikipedia with a cut body is waited out and asked again.
    g_service->reset();
    // The answers are given in order, one for each request to this path, so the article comes with
    // the third request.
    g_service->script("/w/api.php",
                      {Hostile::cut(429), Hostile::cut(429),
                       Hostile::json(R"({"query":{"pages":{"1":{"title":"T","fullurl":"u","index":1,"extract":"A band."}}}})")});
    // Counts the waits instead of sleeping. Two are expected, one after each 429 and none after
    // the article.
    int waits = 0;
    auto article = song::wikipedia_search("en", "x", song::ArticleKind::Any, "",
                                               song::SongServices::all_at(g_service->base()), [&](auto) { ++waits; });
    ASSERT_TRUE(article) << text_of(article.error());
    EXPECT_EQ(article->title, "T");
    EXPECT_EQ(waits, 2);
}

TEST_F(Hostility, ACancelledStreamEndsCancelledEvenWhenItsTransferFails) {
    // The service hangs up mid-stream; the mark set before that must win over the failure.
    g_service->otherwise(Hostile::cut(200, ""));
    // Marked before the stream starts and with the same id, so the result does not depend on
    // timing between threads.
    ai::cancel_request(99);
    auto r = ai::chat_stream({99, g_service->base(), "aiprov:x", "m", "hi", nlohmann::json::array()}, ai_keys(), {});
    ASSERT_FALSE(r);
    EXPECT_EQ(text_of(r.error()), "취소됨");
}

}  // namespace
