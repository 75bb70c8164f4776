// The gateway commands as the dispatcher runs them, against the fake gateway found through
// its config file: connecting a typed address or this computer's gateway, the status the
// page polls, key import, and a gateway of another user of the machine.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "ai/client.hpp"
#include "fakes/gateway_fake.hpp"
#include "fakes/gateway_process.hpp"
#include "freellmapi/connect.hpp"
#include "freellmapi/discovery.hpp"
#include "freellmapi/platform.hpp"
#include "lib/dispatch.hpp"
#include "secrets/memory_keychain.hpp"
#include "support/skip.hpp"

using namespace qlr;
using namespace qlr::freellmapi;
using qlr::testing::FakeGateway;
using qlr::testing::GatewayProcess;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Sends gateway commands through the dispatcher and checks the one string that comes back, the key
// left in an in-memory keychain and the requests a fake gateway recorded. The fixture points
// XDG_CONFIG_HOME at a temporary folder, and the port written in the config file there decides
// which gateway a search of this computer finds. A command's work runs on threads that run() joins
// before it reads the reply, so the assertions look at finished work. Keychain backend, platform
// and environment are process-wide, which is why the teardown resets them.
const std::string kOwnItem = "Quillora-aiprov:freellmapi";
const std::string kAccount = "aiprov:freellmapi";

// Runs each spawned task on a thread of its own and drops events and channel messages, so a
// streamed command is judged by its final answer alone.
struct TaskApp : App {
    std::vector<std::thread> workers;
    ~TaskApp() override {
        // Destroying the app waits for its tasks. Without the join, destroying threads that are
        // still joinable would terminate the process.
        for (auto& t : workers) t.join();
    }
    void spawn(std::function<void()> task) override { workers.emplace_back(std::move(task)); }
    void emit(std::string_view, std::string) override {}
    void send_to_channel(std::uint64_t, std::string) override {}
};

// "v" and the answer's JSON, or "e" and the error text.
struct Reply : Responder {
    std::mutex m;
    std::condition_variable cv;
    std::optional<std::string> got;
    void resolve(Answer a) override { set("v" + a.json_text()); }
    void reject(std::string text) override { set("e" + text); }
    // May be called from a worker thread, hence the lock. A second answer would replace the first,
    // so run() returns the last one given before the tasks ended.
    void set(std::string s) {
        std::lock_guard l(m);
        got = std::move(s);
        cv.notify_all();
    }
};

// Runs one command to its end and returns "v" plus JSON, "e" plus the error, or "(no answer)" if
// the responder was never called. The inner block matters: leaving it destroys the app and joins
// its tasks, so the reply is read only when the work is over and a silent command gives a failed
// comparison, not a hang.
std::string run(const std::string& name, const json& args) {
    auto reply = std::make_shared<Reply>();
    {
        TaskApp app;
        EXPECT_TRUE(dispatch_command(app, Invocation{name, args.dump(), false, reply}));
    }
    std::lock_guard l(reply->m);
    return reply->got.value_or("(no answer)");
}

// Goes through a JSON dump so that quoting and escaping match the reply's: the text a"b becomes
// v"a\"b".
std::string text_answer(const std::string& s) { return "v" + json(s).dump(); }

// Only the launcher and the installed flag differ from this platform's own.
class LaunchingPlatform : public GatewayPlatform {
public:
    // A test swaps this function to decide what launching does; until then a launch fails.
    std::function<Result<void>()> launch = [] { return fail("no launcher"); };
    bool installed = true;
    bool app_installed() override { return installed; }
    bool can_install() override { return true; }
    fs::path app_path() override { return "/nonexistent/FreeLLMAPI.app"; }
    Result<void> verify_app(const fs::path&) override { return fail("not here"); }
    Result<void> launch_app() override { return launch(); }
    // The fake gateways listen on real ports, so whose listener it is remains a question for the
    // real platform code.
    bool listener_is_mine(std::uint16_t port) override { return native_gateway_platform()->listener_is_mine(port); }
};

class GatewayCommands : public ::testing::Test {
protected:
    void SetUp() override {
        keychain = std::make_shared<MemoryKeychain>();
        install_keychain_backend(keychain);
        // mkdtemp writes the chosen name over the X's, so it needs a writable string, which
        // afterwards holds the folder's path.
        std::string tmpl = (fs::temp_directory_path() / "qlr-gateway-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
        // Asked only once XDG_CONFIG_HOME is set, because the path is derived from it. If it
        // pointed anywhere else, the assertion would end the test before a config file is written
        // there.
        config = gateway_config_path();
        ASSERT_EQ(config, dir / "FreeLLMAPI/config.json");
    }
    void TearDown() override {
        // Left in place, these would carry this test's keychain and platform over into the next
        // test.
        install_keychain_backend(nullptr);
        install_gateway_platform(nullptr);
        ::unsetenv("XDG_CONFIG_HOME");
        fs::remove_all(dir);
    }
    // A config file naming a port nobody listens on, so the fixed ports are never tried.
    void config_for_nothing() {
        FakeGateway gone;
        gone.start();
        // The port is one a server really had, read before the stop; afterwards the config file
        // still names it while nothing answers there.
        int port = gone.port();
        gone.server.stop();
        FakeGateway::write_port_config(config, port);
    }
    std::string stored() const { return keychain->data(kOwnItem, kAccount).value_or("(none)"); }
    // Follows the pattern of kOwnItem and kAccount with another provider: groq gives the item
    // Quillora-aiprov:groq and the account aiprov:groq.
    void store(const std::string& provider, const std::string& key) {
        keychain->put("Quillora-aiprov:" + provider, "aiprov:" + provider, key);
    }

    std::shared_ptr<MemoryKeychain> keychain;
    fs::path dir;
    fs::path config;
};

}  // namespace

TEST_F(GatewayCommands, ConnectToATypedAddress) {
    FakeGateway gw;
    std::string base = gw.start();
    // Spaces, the trailing slash and /v1 are taken off the address, and the key loses its
    // surrounding whitespace, before either is used, answered or stored.
    EXPECT_EQ(run("fla_connect", {{"base", "  " + base + "/v1/ "}, {"key", "  freellmapi-typed-key-1 \n"}}),
              text_answer(base));
    EXPECT_EQ(stored(), "freellmapi-typed-key-1");
    EXPECT_EQ(gw.calls(), (std::vector<std::string>{"GET /api/ping"})) << "no probe, profile or key copy";

    gw.clear_requests();
    // The ping reaches the fake only because both /v1 suffixes were removed. With no key typed the
    // connect then fails, although an earlier one is in the keychain.
    EXPECT_EQ(run("fla_connect", {{"base", base + "/v1/v1"}, {"key", nullptr}}), "e통합 키(freellmapi-…)를 넣어 주세요");
    EXPECT_EQ(gw.calls(), (std::vector<std::string>{"GET /api/ping"})) << "the key is looked at after the ping";
    EXPECT_EQ(run("fla_connect", {{"base", base}, {"key", "   "}}), "e통합 키(freellmapi-…)를 넣어 주세요");

    // From here the address is dead, and the error must name it in its normalised form, without
    // the slash that was typed.
    gw.server.stop();
    EXPECT_EQ(run("fla_connect", {{"base", base + "/"}, {"key", nullptr}}),
              "e" + base + " 에서 응답이 없습니다(주소·포트 확인)");
    // The failed connects neither cleared nor replaced the key of the first one.
    EXPECT_EQ(stored(), "freellmapi-typed-key-1");

    EXPECT_EQ(normalise_base(" http://h:1/v1/ "), "http://h:1");
    // Slashes are stripped before a /v1 suffix and not again after it: taking the last /v1 off
    // leaves an address ending in a slash, which stays and keeps the earlier /v1 from matching.
    EXPECT_EQ(normalise_base("http://h:1/v1//v1"), "http://h:1/v1/");
    EXPECT_EQ(normalise_base("http://h:1///"), "http://h:1");
}

TEST_F(GatewayCommands, ConnectToThisComputersGateway) {
    FakeGateway gw;
    std::string base = gw.start();
    gw.write_config(config);
    // A null address and one of whitespace both mean this computer's gateway. No key is typed
    // either, so the one stored has to come from the gateway itself.
    for (const json& blank : {json(nullptr), json(" \t ")}) {
        EXPECT_EQ(run("fla_connect", {{"base", blank}, {"key", nullptr}}), text_answer(base));
        EXPECT_TRUE(gw.is_api_key(stored()));
    }
    // Fatal on purpose: the next check indexes the first profile.
    auto s = gw.state();
    ASSERT_EQ(s.profiles.size(), 1u) << "the second connect finds the profile";
    EXPECT_EQ(s.profiles[0]["name"], "cindral-translate");
    EXPECT_EQ(s.keys.size(), 1u) << "one kilo entry after two connects";
    // Only the ping and the request for a desktop session may go out without authorisation; other
    // calls must carry it.
    for (auto& r : gw.requests()) {
        bool open_path = r.path == "/api/ping" || r.path == "/api/auth/desktop-session";
        EXPECT_TRUE(open_path || r.authorised) << r.call();
    }
}

TEST_F(GatewayCommands, ConnectFailures) {
    FakeGateway gw;
    gw.start();
    gw.write_config(config);
    // The gateway answers but grants no desktop session, so its key cannot be fetched and the user
    // is told to type address and key.
    gw.edit([](FakeGateway::State& s) { s.grant_session = false; });
    const std::string not_desktop =
        "e이 컴퓨터의 데스크톱 앱이 아니라 자동 연결을 못 합니다 — 「다른 기기의 것 쓰기」로 주소와 통합 키를 넣어 주세요";
    EXPECT_EQ(run("fla_connect", json::object()), not_desktop);
    // A session that yields an empty key ends in the same text as no session at all.
    gw.edit([](FakeGateway::State& s) {
        s.grant_session = true;
        s.api_key = "";
    });
    EXPECT_EQ(run("fla_connect", json::object()), not_desktop);
    gw.edit([](FakeGateway::State& s) {
        s.api_key = "freellmapi-k";
        // A failing profile request fails the whole connect, and the error joins the HTTP status
        // with the message found in the body.
        s.scripted["GET /api/profiles"] = {500, R"({"error":{"message":"db"}})"};
    });
    EXPECT_EQ(run("fla_connect", json::object()), "efreellmapi HTTP 500 db");
    gw.edit([](FakeGateway::State& s) { s.scripted.clear(); });
    // Now the gateway cooperates and only the save is refused; the keychain's reason is passed on
    // in the answer.
    keychain->fail_saves(KeychainSaveFailure{KeychainSaveFailure::Kind::Refused, "locked"});
    EXPECT_EQ(run("fla_connect", json::object()), "eKeychain save failed: locked");
    keychain->fail_saves(std::nullopt);
    // No failed connect in this test may leave a key behind.
    EXPECT_EQ(stored(), "(none)");

    // Nothing runs and, on this system, nothing can be launched.
    config_for_nothing();
    EXPECT_EQ(run("fla_connect", json::object()), "e켜진 공유기를 찾지 못했습니다");
    // Only the "e" is compared, so the wording for a wrongly typed argument is left open.
    EXPECT_EQ(run("fla_connect", {{"base", 5}}).substr(0, 1), "e") << "a mistyped argument";
}

TEST_F(GatewayCommands, ConnectLaunchesAnInstalledGatewayAndWaitsForIt) {
    // The first search has to come up empty, or the connect would never get as far as the
    // launcher.
    config_for_nothing();
    auto platform = std::make_shared<LaunchingPlatform>();
    std::unique_ptr<GatewayProcess> launched;
    // The child is handed the config file's path, and the connect must answer with its address,
    // not the dead port written before. The process is owned by the test, since the lambda only
    // refers to it.
    platform->launch = [&]() -> Result<void> {
        launched = std::make_unique<GatewayProcess>(QLR_FAKE_GATEWAY, config.string());
        if (!launched->running()) return fail("did not start");
        return {};
    };
    install_gateway_platform(platform);
    std::string answer = run("fla_connect", json::object());
    // Fatal, because the checks below dereference the process.
    ASSERT_TRUE(launched && launched->running());
    EXPECT_EQ(answer, text_answer(launched->base()));
    EXPECT_NE(stored(), "(none)");

    platform->launch = [] { return fail("/usr/bin/open: no such app"); };
    // With the gateway gone again, the next connect has to turn to the launcher, which now fails.
    launched->stop();
    EXPECT_EQ(run("fla_connect", json::object()), "e켜진 공유기를 찾지 못했습니다") << "the tool's own error is dropped";
    // Not being installed gives the same text as a launch that failed.
    platform->installed = false;
    EXPECT_EQ(run("fla_connect", json::object()), "e켜진 공유기를 찾지 못했습니다");
}

TEST_F(GatewayCommands, StatusOfARemoteAndOfALocalGateway) {
    FakeGateway gw;
    std::string base = gw.start();
    gw.write_config(config);
    // One enabled and one disabled key, to show below that only an enabled one counts as a
    // platform the gateway has.
    gw.edit([](FakeGateway::State& s) {
        s.keys = json::parse(R"([{"platform":"google","enabled":true},{"platform":"groq","enabled":false}])");
    });
    // The provider googleai here goes by the platform name google at the gateway, so the two lists
    // have to be matched by a mapping, not by equal names.
    store("googleai", "g-key-000001");
    store("groq", "groq-key-000001");

    // 127.1 reaches the fake without reading as a local address.
    std::string typed = "http://127.1:" + std::to_string(gw.port());
    // A remote gateway's keys are not listed: platforms stays empty, so both stored providers are
    // importable, even though the fake holds an enabled google key.
    auto remote = json::parse(run("fla_status", {{"savedBase", typed}}).substr(1));
    auto expected = json::parse(R"({"base":")" + typed + R"(","importable":["googleai","groq"],"installed":false,
        "job":null,"lastRouted":null,"local":false,"platforms":[],"profile":false,"remote":true,"up":true})");
    // The route is the process's own: a check run again finds the one the run before recorded.
    if (auto routed = ai::last_routed()) expected["lastRouted"] = *routed;
    EXPECT_EQ(remote.dump(), expected.dump());

    std::string local_answer = run("fla_status", {{"savedBase", "http://localhost:1/v1"}});
    std::vector<std::string> order;
    // nlohmann's plain json sorts object keys, so the order in which the answer was written can
    // only be checked through ordered_json.
    auto ordered = nlohmann::ordered_json::parse(local_answer.substr(1));
    for (auto& [k, v] : ordered.items()) order.push_back(k);
    EXPECT_EQ(order, (std::vector<std::string>{"installed", "base", "up", "remote", "local", "platforms", "profile",
                                               "importable", "lastRouted", "job"}));
    auto local = json::parse(local_answer.substr(1));
    EXPECT_EQ(local["base"], base) << "a localhost address is not used: the gateway is looked for";
    EXPECT_EQ(local["remote"], false);
    EXPECT_EQ(local["up"], true);
    EXPECT_EQ(local["local"], true);
    EXPECT_EQ(local["platforms"], json({"google"}));
    EXPECT_EQ(local["importable"], json({"groq"})) << "a disabled gateway key leaves the provider importable";

    // After a chat routed through the gateway.
    ASSERT_TRUE(run("fla_connect", json::object()).starts_with("v"));
    EXPECT_EQ(run("ai_chat_once", {{"baseUrl", base + "/v1"}, {"keyAccount", kAccount}, {"model", "auto"},
                                   {"prompt", "안녕"}}),
              text_answer("게이트웨이의 답"));
    auto after = json::parse(run("fla_status", {{"savedBase", ""}}).substr(1));
    EXPECT_EQ(after["lastRouted"], "groq/llama-3.3-70b-versatile");
    EXPECT_EQ(after["profile"], true);
}

TEST_F(GatewayCommands, StatusNeverFailsForTheGateway) {
    config_for_nothing();
    // Finding no gateway is an ordinary "v" answer with an empty base, not an error.
    auto none = json::parse(run("fla_status", {{"savedBase", ""}}).substr(1));
    EXPECT_EQ(none["base"], "");
    EXPECT_EQ(none["up"], false);

    FakeGateway gw;
    gw.start();
    gw.write_config(config);
    // The ping still works, so the gateway counts as up; only what depends on reading its keys
    // falls back to false and an empty list.
    gw.edit([](FakeGateway::State& s) { s.scripted["GET /api/keys"] = {500, "broken"}; });
    auto broken = json::parse(run("fla_status", {{"savedBase", "http://127.0.0.1:9"}}).substr(1));
    EXPECT_EQ(broken["up"], true);
    EXPECT_EQ(broken["local"], false);
    EXPECT_EQ(broken["platforms"], json::array());

    EXPECT_EQ(run("fla_status", json::object()).substr(0, 1), "e") << "only a missing savedBase fails";
}

TEST_F(GatewayCommands, ImportCopiesOnlyMissingPlatforms) {
    FakeGateway gw;
    std::string base = gw.start();
    gw.write_config(config);
    // The gateway already knows groq, so of the three providers stored below two remain to copy,
    // and googleai is reported under the gateway's name, google.
    gw.edit([](FakeGateway::State& s) { s.keys = json::parse(R"([{"platform":"groq","enabled":false}])"); });
    store("googleai", "g-key-000001");
    store("groq", "groq-key-000001");
    store("mistral", "mistral-key-000001");

    EXPECT_EQ(run("fla_import", json::object()), "v" + json({{"base", base}, {"platforms", {"google", "mistral"}}}).dump());
    EXPECT_TRUE(gw.holds_key("google", "g-key-000001"));
    EXPECT_TRUE(gw.holds_key("mistral", "mistral-key-000001"));
    EXPECT_FALSE(gw.holds_key("groq", "groq-key-000001")) << "an existing (disabled) key is not copied again";
    for (auto& r : gw.requests()) {
        // Posts without a key field are passed over; the label is asked of those that copy one.
        if (r.method == "POST" && r.path == "/api/keys" && r.json().contains("key")) {
            EXPECT_EQ(r.json()["label"], "Quillora 에서");
        }
    }
    EXPECT_EQ(gw.state().profiles.size(), 1u) << "the profile is ensured";

    // Everything is there now: nothing to copy, the profile is still looked after.
    gw.clear_requests();
    EXPECT_EQ(run("fla_import", json::object()), "v" + json({{"base", base}, {"platforms", json::array()}}).dump());
    auto calls = gw.calls();
    EXPECT_NE(std::ranges::find(calls, "GET /api/profiles"), calls.end());
}

TEST_F(GatewayCommands, ImportFailures) {
    config_for_nothing();
    // Import looks only for a gateway that is already running, and has its own text for finding
    // none.
    EXPECT_EQ(run("fla_import", json::object()), "e이 컴퓨터에서 켜진 공유기가 없습니다");
    FakeGateway gw;
    gw.start();
    gw.write_config(config);
    store("googleai", "g-key-000001");
    // The same refusal of a session as in the connect failures, but here the text speaks of moving
    // keys.
    gw.edit([](FakeGateway::State& s) { s.grant_session = false; });
    EXPECT_EQ(run("fla_import", json::object()), "e데스크톱 앱이 아니라 키를 옮길 수 없습니다");
    gw.edit([](FakeGateway::State& s) {
        s.grant_session = true;
        s.scripted["GET /api/keys"] = {503, R"({"error":{"message":"busy"}})"};
    });
    EXPECT_EQ(run("fla_import", json::object()), "efreellmapi HTTP 503 busy");
    // The scripted GET failure must go first, or the import would stop there and never reach the
    // POST that is to fail.
    gw.edit([](FakeGateway::State& s) {
        s.scripted.clear();
        s.scripted["POST /api/keys"] = {500, "no"};
    });
    std::string answer = run("fla_import", json::object());
    EXPECT_EQ(json::parse(answer.substr(1))["platforms"], json::array()) << "a key that cannot be copied is left out";
}

TEST_F(GatewayCommands, AGatewayOfAnotherUserIsRefused) {
    // Only root may start a process under another user id, so elsewhere the test reports that it
    // cannot run.
    if (::geteuid() != 0) QLR_CANNOT_RUN("starting a process as another user needs root");
    // No config path is passed; the test writes the config file itself, so the search leads to
    // this foreign listener.
    GatewayProcess theirs(QLR_FAKE_GATEWAY, "", 65534);
    ASSERT_TRUE(theirs.running()) << "the fake must be runnable by the user nobody";
    FakeGateway::write_port_config(config, theirs.port());
    store("googleai", "g-key-000001");

    // Built with the same function the commands use, so this checks which refusal is given and for
    // which address, not its wording.
    std::string refused = "e" + refused_text(theirs.base());
    EXPECT_EQ(run("fla_connect", json::object()), refused);
    EXPECT_EQ(run("fla_import", json::object()), refused);
    // Status does not report the refusal as an error: the foreign gateway is treated as if none
    // had been found.
    auto status = json::parse(run("fla_status", {{"savedBase", ""}}).substr(1));
    EXPECT_EQ(status["base"], "");
    EXPECT_EQ(status["up"], false);
    EXPECT_EQ(stored(), "(none)");
    for (const auto& c : theirs.calls()) EXPECT_EQ(c, "GET /api/ping") << "nothing but the ping reached it";
}

TEST_F(GatewayCommands, ChatsWithTheLocalGatewayNeverPassTheEnvironmentsProxy) {
    // A proxy that would see the integrated key and could answer in the gateway's place.
    qlr::testing::FakeServer proxy;
    std::atomic<int> proxied{0};
    // Answers before any route is looked at, so whatever reaches this server is counted and gets a
    // reply that differs from the gateway's. The counter is atomic because handlers run on the
    // server's threads.
    proxy.svr.set_pre_routing_handler([&](const httplib::Request&, httplib::Response& res) {
        ++proxied;
        res.set_content(R"({"choices":[{"message":{"content":"from the proxy"}}]})", "application/json");
        return httplib::Server::HandlerResponse::Handled;
    });
    std::string via = proxy.start();
    FakeGateway gw;
    std::string base = gw.start();
    gw.write_config(config);
    // Connecting first puts the key in the keychain for the chats. The no_proxy variables are then
    // cleared because they could exempt the gateway's address, and a count of zero would prove
    // nothing.
    ASSERT_EQ(run("fla_connect", json::object()), text_answer(base));
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
    ::setenv("http_proxy", via.c_str(), 1);
    json ask = {{"baseUrl", base + "/v1"}, {"keyAccount", kAccount}, {"model", "auto"}, {"prompt", "안녕"}};
    std::string once = run("ai_chat_once", ask);
    // The streamed chat reuses the same arguments and adds what streaming needs; TaskApp drops its
    // channel messages, so the final text is compared.
    ask["id"] = 41;
    ask["history"] = nullptr;
    ask["onEvent"] = {{"__qlrChannel", 3}};
    std::string streamed = run("ai_chat_stream", ask);
    ::unsetenv("http_proxy");
    EXPECT_EQ(once, text_answer("게이트웨이의 답"));
    EXPECT_EQ(streamed, text_answer("게이트웨이의 답"));
    EXPECT_EQ(proxied.load(), 0);
}
