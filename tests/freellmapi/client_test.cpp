// The gateway's management client: where a gateway is looked for, the ping, the calls'
// error texts, the probe, the socket-table reader, the provider scan and the tool runner.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "fakes/fake_server.hpp"
#include "fakes/key_proxy.hpp"
#include "fakes/gateway_fake.hpp"
#include "ai/client.hpp"
#include "freellmapi/client.hpp"
#include "freellmapi/discovery.hpp"
#include "freellmapi/platform.hpp"
#include "freellmapi/providers.hpp"
#include "freellmapi/socket_table.hpp"
#include "freellmapi/tool.hpp"
#include "secrets/memory_keychain.hpp"
#include "support/skip.hpp"

using namespace qlr;
using namespace qlr::freellmapi;
using qlr::testing::FakeGateway;
using qlr::testing::FakeServer;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

using Ports = std::vector<std::uint16_t>;

// A server that accepts connections and never answers: the kernel completes the
// handshake for a listening socket nobody accepts from.
class SilentListener {
public:
    // The port stays zero from the brace initialiser, so the kernel picks a free one at bind and
    // getsockname reads it back. The socket must be listening before a client connects, because
    // without that the connection is refused at once and no silent server is seen.
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // One variable serves both calls: bind reads it as the size of the address, and
        // getsockname takes it as the room available and writes back the size used.
        socklen_t len = sizeof a;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len);
        ::listen(fd_, 8);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        // The kernel stores the port in network byte order, so it is swapped to host order before
        // it goes into an address text.
        port_ = ntohs(a.sin_port);
    }
    // Closing the socket ends the listening, so the object has to outlive every call made to its
    // base().
    ~SilentListener() { ::close(fd_); }
    std::string base() const { return local_base(port_); }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace

TEST(GatewayDiscovery, PortCandidates) {
    struct Case {
        std::optional<std::string> config;
        Ports want;
    };
    // The configured port goes first and the two defaults follow in fixed order, with no port
    // listed twice: 3001 gives {3001, 31415}, not {3001, 31415, 3001}. A port counts only as a
    // JSON whole number from 1 to 65535 inside an object; text, fractions, negative numbers, zero
    // and a missing file all leave just the defaults.
    const Case cases[] = {
        {R"({"port": 8080})", {8080, 31415, 3001}},
        {R"({"port": 3001, "theme": "dark"})", {3001, 31415}},
        {R"({"port": 31415})", {31415, 3001}},
        {std::nullopt, {31415, 3001}},
        {R"({"port": "8080"})", {31415, 3001}},
        {R"({"port": -5})", {31415, 3001}},
        {R"({"port": 80.5})", {31415, 3001}},
        {R"({"port": 0})", {31415, 3001}},
        // Cut to 16 bits this would be 4464, some other service's port.
        {R"({"port": 70000})", {31415, 3001}},
        {R"({"port": 65535})", {65535, 31415, 3001}},
        {R"({"other": 1})", {31415, 3001}},
        {R"([8080])", {31415, 3001}},
        {"not json", {31415, 3001}},
    };
    for (const auto& c : cases) EXPECT_EQ(port_candidates(c.config), c.want) << c.config.value_or("(no file)");
}

TEST(GatewayDiscovery, ConfigFileFollowsTheDesktopConvention) {
    // A null old value means the variable was not set, so it is removed again rather than set to
    // empty text. The two states have to be kept apart for whatever reads the environment later in
    // this process.
    auto restore = [](const char* name, const char* old) {
        if (old) ::setenv(name, old, 1); else ::unsetenv(name);
    };
    // The values are copied because a later setenv or unsetenv may invalidate the pointer getenv
    // returned. After the changes below, old_xdg is only tested for null, and the text to restore
    // comes from xdg_copy.
    std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    const char* old_xdg = std::getenv("XDG_CONFIG_HOME");
    std::string xdg_copy = old_xdg ? old_xdg : "";

    ::setenv("HOME", "/home/ana", 1);
    ::setenv("XDG_CONFIG_HOME", "/srv/conf", 1);
    // An absolute XDG_CONFIG_HOME wins over HOME, and no ".config" is added to it.
    EXPECT_EQ(gateway_config_path(), "/srv/conf/FreeLLMAPI/config.json");
    ::setenv("XDG_CONFIG_HOME", "", 1);
    // An empty XDG_CONFIG_HOME counts as unset, so the path falls back to HOME with ".config"
    // added.
    EXPECT_EQ(gateway_config_path(), "/home/ana/.config/FreeLLMAPI/config.json");
    ::setenv("XDG_CONFIG_HOME", "relative/conf", 1);
    // A relative XDG_CONFIG_HOME is ignored too; otherwise the file looked for would depend on the
    // working directory.
    EXPECT_EQ(gateway_config_path(), "/home/ana/.config/FreeLLMAPI/config.json");
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("HOME");
    ::setenv("USERPROFILE", "/profiles/ana", 1);
    // USERPROFILE takes the place of HOME once HOME is gone.
    EXPECT_EQ(gateway_config_path(), "/profiles/ana/.config/FreeLLMAPI/config.json");
    ::unsetenv("USERPROFILE");
    // With no home at all the path is relative, and the call still returns a usable text instead
    // of failing.
    EXPECT_EQ(gateway_config_path(), ".config/FreeLLMAPI/config.json");

    restore("HOME", old_home.empty() ? nullptr : old_home.c_str());
    restore("XDG_CONFIG_HOME", old_xdg ? xdg_copy.c_str() : nullptr);
}

TEST(GatewayPing, AnswersOnlyForStatusOkInLowerCase) {
    FakeGateway gw;
    std::string base = gw.start();
    struct Case {
        int status;
        std::string body;
        bool up;
    };
    // The body alone decides, not the HTTP status: a 500 whose JSON object says "ok" is up, while
    // a 200 with another case, another member name, a bare JSON string, plain text or nothing is
    // not.
    const Case cases[] = {
        {200, R"({"status":"ok"})", true},
        {500, R"({"status":"ok","note":"degraded"})", true},
        {200, R"({"status":"OK"})", false},
        {200, R"({"state":"ok"})", false},
        {200, R"("ok")", false},
        {200, "ok", false},
        {200, "", false},
    };
    for (const auto& c : cases) {
        gw.edit([&](FakeGateway::State& s) {
            s.ping_status = c.status;
            s.ping_body = c.body;
        });
        EXPECT_EQ(gateway_ping(base), c.up) << c.status << " " << c.body;
    }
    // The address stays the same after the stop, so this last ping meets a refused connection
    // rather than a wrong answer.
    gw.server.stop();
    EXPECT_FALSE(gateway_ping(base)) << "nothing listening";
}

TEST(GatewayPing, GivesUpOnAServerThatNeverAnswers) {
    SilentListener silent;
    auto start = std::chrono::steady_clock::now();
    // The connection itself succeeds here, so a limit on connecting would not end the call; only a
    // limit that also covers the wait for the answer does.
    EXPECT_FALSE(gateway_ping(silent.base()));
    // The ping's own 1.5 s bound; the margin is for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
}

TEST(GatewayCall, ErrorTexts) {
    FakeServer fake;
    struct Case {
        int status;
        std::string body;
        std::string want;
    };
    std::string long_body(1000, 'x');
    long_body.replace(0, 3, "한글");  // characters, not bytes, are counted
    // The error's message is quoted when it is a string; in the other cases the raw body follows
    // the status, even an empty one, which leaves the trailing space. The last case shows the cut:
    // the two Korean characters take 6 bytes in UTF-8 and 158 letters follow, so 164 bytes but 160
    // characters are kept.
    const std::vector<Case> cases = {
        {401, R"({"error":{"message":"bad token"}})", "freellmapi HTTP 401 bad token"},
        {403, R"({"error":"nope"})", R"(freellmapi HTTP 403 {"error":"nope"})"},
        {500, R"({"error":{"message":42}})", R"(freellmapi HTTP 500 {"error":{"message":42}})"},
        {404, "", "freellmapi HTTP 404 "},
        {502, long_body, "freellmapi HTTP 502 " + long_body.substr(0, 6 + 158)},
    };
    // The handler reads this index on a server thread while the test's loop advances it, hence the
    // atomic. The loop moves on only after the call has returned, so both reads within one answer
    // see the same case.
    std::atomic<size_t> at{0};
    fake.svr.Get("/api/x", [&](const httplib::Request&, httplib::Response& res) {
        res.status = cases[at].status;
        res.set_content(cases[at].body, "application/json");
    });
    std::string base = fake.start();
    for (; at < cases.size(); ++at) {
        auto r = gateway_call(base, "tok", "GET", "/api/x");
        ASSERT_FALSE(r);
        EXPECT_EQ(error_text(r.error()), cases[at].want) << cases[at].status;
    }
    fake.stop();
    // Only the prefix is compared, as the rest of a transport error's text depends on the system
    // and the library.
    auto dead = gateway_call(base, "tok", "GET", "/api/x");
    ASSERT_FALSE(dead);
    EXPECT_TRUE(error_text(dead.error()).starts_with("network: ")) << error_text(dead.error());
}

TEST(GatewayCall, SendsTokenAndBodyAndReadsAnswers) {
    FakeServer fake;
    // The handlers fill these on a server thread before the answer is sent, and the test reads
    // them only after the call has returned.
    std::string seen_auth, seen_type, seen_body;
    fake.svr.Put("/api/p", [&](const httplib::Request& req, httplib::Response& res) {
        seen_auth = req.get_header_value("Authorization");
        seen_type = req.get_header_value("Content-Type");
        seen_body = req.body;
        res.set_content("plain words", "text/plain");
    });
    fake.svr.Post("/api/q", [&](const httplib::Request& req, httplib::Response& res) {
        // The header is tested for presence because get_header_value gives an empty string both
        // for a missing header and for an empty one.
        seen_auth = req.has_header("Authorization") ? "present" : "absent";
        res.set_content(R"({"ok":true})", "application/json");
    });
    std::string base = fake.start();
    auto put = gateway_call(base, "tok-1", "PUT", "/api/p", json::array({1, 2}));
    ASSERT_TRUE(put);
    EXPECT_EQ(*put, json("plain words")) << "a body that is not JSON is a JSON text";
    EXPECT_EQ(seen_auth, "Bearer tok-1");
    EXPECT_EQ(seen_type, "application/json");
    EXPECT_EQ(seen_body, "[1,2]");
    auto post = gateway_call(base, "", "POST", "/api/q");
    EXPECT_EQ(*post, json({{"ok", true}}));
    EXPECT_EQ(seen_auth, "absent") << "no token, no header";
}

TEST(GatewayCall, LoopbackCallsBypassTheEnvironmentsProxy) {
    FakeServer proxy;
    std::atomic<int> proxied{0};
    // This runs before routing and answers every request, so anything sent through the proxy is
    // counted whatever its path. Its answer would satisfy both the ping and the session call, so a
    // proxied call shows up as a wrong token, not as a mere failure.
    proxy.svr.set_pre_routing_handler([&](const httplib::Request&, httplib::Response& res) {
        ++proxied;
        res.set_content(R"({"status":"ok","token":"from-the-proxy"})", "application/json");
        return httplib::Server::HandlerResponse::Handled;
    });
    std::string via = proxy.start();
    FakeGateway gw;
    // With no session granted, the gateway's own answer yields an empty token, so a token that is
    // not empty could only have come from the proxy.
    gw.edit([](FakeGateway::State& s) { s.grant_session = false; });
    std::string base = gw.start();
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
    ::setenv("http_proxy", via.c_str(), 1);
    // With http_proxy set and both spellings of no_proxy removed, the environment offers no reason
    // to go direct, so a count of zero must come from the calls themselves. The results are kept
    // and checked after http_proxy is gone again.
    bool up = gateway_ping(base);
    std::string token = desktop_session(base);
    ::unsetenv("http_proxy");
    EXPECT_TRUE(up);
    EXPECT_EQ(token, "") << "the real gateway grants no session here";
    EXPECT_EQ(proxied.load(), 0);
}

TEST(GatewayCall, ATokenGoesOverPlainHttpOnlyToThisMachineOrItsNetworks) {
    qlr::testing::KeyProxy outside(R"({"ok":true})");
    const auto refused = gateway_call("http://203.0.113.5:4010", "tok-1234567890", "GET", "/api/keys");
    ASSERT_FALSE(refused);
    EXPECT_EQ(error_text(refused.error()), qlr::ai::kPlainHttpKeyText);
    EXPECT_TRUE(outside.take().empty()) << "nothing leaves before the refusal";
    // Without a token, and to a private network with one, the call goes.
    EXPECT_TRUE(gateway_call("http://203.0.113.5:4010", "", "POST", "/api/auth/desktop-session"));
    EXPECT_TRUE(gateway_call("http://192.168.1.9:4010", "tok-1234567890", "GET", "/api/keys"));
    const auto seen = outside.take();
    // The refused call left no record, so just the two permitted ones appear, in the order they
    // were made: the first without a key, the second with its bearer token.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].keys.empty());
    EXPECT_EQ(seen[1].keys, std::vector<std::string>{"Bearer tok-1234567890"});
}

TEST(GatewayCall, OnlyWebAddressesAreCalled) {
    EXPECT_FALSE(gateway_ping("file:///etc"));
    // Joined, base and path would name /etc/passwd, an ordinary file on Unix, so a client that
    // accepted the file scheme would return its text instead of an error.
    auto r = gateway_call("file:///etc", "", "GET", "/passwd");
    ASSERT_FALSE(r);
    EXPECT_TRUE(error_text(r.error()).starts_with("network: "));
}

TEST(GatewayProbe, ReadsKeyPlatformsAndProfile) {
    FakeGateway gw;
    std::string base = gw.start();
    // The result lists groq before google although groq's one explicitly enabled entry stands
    // last, so an earlier entry has counted. Repeats of a platform collapse into one, and an entry
    // that is not an object, or whose platform is not text, is skipped without failing the probe.
    gw.edit([](FakeGateway::State& s) {
        s.keys = json::parse(R"([{"platform":"groq","enabled":false},{"platform":"groq"},
                                 {"platform":"google","enabled":true},{"platform":7},"junk",
                                 {"platform":"groq","enabled":true}])");
        s.profiles = json::parse(R"([{"name":"other","id":1},{"name":"cindral-translate","id":2}])");
    });
    auto p = gateway_probe(base);
    ASSERT_TRUE(p) << error_text(p.error());
    EXPECT_TRUE(p->desktop);
    EXPECT_TRUE(gw.is_token(p->token));
    EXPECT_TRUE(gw.is_api_key(p->api_key));
    EXPECT_EQ(p->platforms, (std::vector<std::string>{"groq", "google"}));
    EXPECT_TRUE(p->profile);
    // The whole list is compared, so an added, repeated or reordered request fails here too.
    EXPECT_EQ(gw.calls(), (std::vector<std::string>{"POST /api/auth/desktop-session", "GET /api/settings/api-key",
                                                    "GET /api/keys", "GET /api/profiles"}));
}

TEST(GatewayProbe, WithoutASessionMakesNoFurtherRequest) {
    // Three ways to have no session: a refusal whose body still carries a token, a success without
    // a token, and a token that is not text. Each gets a fresh gateway, so its list of calls
    // starts empty.
    for (auto script : {std::pair{403, std::string(R"({"token":"t"})")}, std::pair{200, std::string("{}")},
                        std::pair{200, std::string(R"({"token":5})")}}) {
        FakeGateway gw;
        std::string base = gw.start();
        gw.edit([&](FakeGateway::State& s) { s.scripted["POST /api/auth/desktop-session"] = script; });
        auto p = gateway_probe(base);
        // The lack of a session is a normal result, not an error: the probe succeeds with desktop
        // false and the rest empty.
        ASSERT_TRUE(p);
        EXPECT_FALSE(p->desktop);
        EXPECT_EQ(p->token, "");
        EXPECT_TRUE(p->platforms.empty());
        EXPECT_EQ(gw.calls(), (std::vector<std::string>{"POST /api/auth/desktop-session"})) << script.second;
    }
}

TEST(GatewayProbe, AFailedCallFailsTheProbe) {
    FakeGateway gw;
    std::string base = gw.start();
    // The session is granted here and a later call fails, which is an error of the whole probe; no
    // partly filled result comes back, and the text is the one gateway_call makes.
    gw.edit([](FakeGateway::State& s) { s.scripted["GET /api/keys"] = {500, R"({"error":{"message":"db locked"}})"}; });
    auto p = gateway_probe(base);
    ASSERT_FALSE(p);
    EXPECT_EQ(error_text(p.error()), "freellmapi HTTP 500 db locked");
}

TEST(SocketTable, FindsTheOwnersOfLoopbackListenersOnAPort) {
    // Port 31415 is 7AB7; 127.0.0.1 reads 0100007F on this byte order.
    const std::string v4 = R"(  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode
   0: 0100007F:7AB7 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1001        0 51 1 0 100 0 0 10 0
   1: 0100007F:7AB7 0100007F:C350 01 00000000:00000000 00:00000000 00000000  1002        0 52 1 0 100 0 0 10 0
   2: 0200A8C0:7AB7 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1003        0 53 1 0 100 0 0 10 0
   3: 00000000:0BB9 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1004        0 54 1 0 100 0 0 10 0
   4: 0100007F:7AB8 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1005        0 55 1 0 100 0 0 10 0
   5: garbage line
)";
    const std::string v6 = R"(  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode
   0: 00000000000000000000000000000000:0BB9 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000  2001        0 61 1 0 100 0 0 10 0
   1: 00000000000000000000000001000000:0BB9 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000  2002        0 62 1 0 100 0 0 10 0
   2: 0000000000000000FFFF00000100007F:7AB7 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000  2003        0 63 1 0 100 0 0 10 0
)";
    if (htonl(1) != 0x01000000u) QLR_CANNOT_RUN("the capture is of a little-endian machine");
    using U = std::vector<std::uint32_t>;
    // State 0A is a listener and 01 an established connection, so row 1 is left out although its
    // address and port match. Row 4 is on 7AB8, one port higher, and the malformed row is passed
    // over without spoiling the others.
    EXPECT_EQ(loopback_listener_uids(v4, 31415, false), U{1001}) << "not the connection, not 192.168.0.2";
    EXPECT_EQ(loopback_listener_uids(v4, 3001, false), U{1004}) << "every address";
    EXPECT_EQ(loopback_listener_uids(v4, 8080, false), U{});
    EXPECT_EQ(loopback_listener_uids(v6, 3001, true), U{2001}) << ":: yes, ::1 does not take 127.0.0.1";
    EXPECT_EQ(loopback_listener_uids(v6, 31415, true), U{2003});
    EXPECT_EQ(loopback_listener_uids("", 3001, false), U{});
}

TEST(SocketTable, ThisProcessOwnsItsOwnListener) {
    FakeServer fake;
    fake.start();
    auto platform = gateway_platform();
    EXPECT_TRUE(platform->listener_is_mine(static_cast<std::uint16_t>(fake.port())));
    fake.stop();
    // The number is the one the server had while it ran; with the listener closed, no row of the
    // table matches it, and no owner counts as not mine.
    EXPECT_FALSE(platform->listener_is_mine(static_cast<std::uint16_t>(fake.port()))) << "no owner, no trust";
}

TEST(Providers, KeysFoundInTableOrder) {
    auto keychain = std::make_shared<MemoryKeychain>();
    install_keychain_backend(keychain);
    // The keys go in with nvidia first, yet googleai leads the result, so the order is the
    // provider table's and not the keychain's. Entries under either service prefix are found, and
    // a key of blanks only counts as no key.
    keychain->put("Quillora-aiprov:nvidia", "aiprov:nvidia", "nv-key-0001");
    keychain->put("Harrowmint-aiprov:googleai", "aiprov:googleai", "g-key-0001");
    keychain->put("Quillora-aiprov:mistral", "aiprov:mistral", "   ");
    auto rows = providers_with_keys();
    // The backend is shared by the whole process, so it is taken out once the rows are read and
    // before they are checked.
    install_keychain_backend(nullptr);
    EXPECT_EQ(rows, (std::vector<ProviderRow>{{"googleai", "google"}, {"nvidia", "nvidia"}}));
}

TEST(RunTool, ErrorTexts) {
    EXPECT_TRUE(run_tool("/bin/sh", {"-c", "exit 0"}));
    // The format prints 500 zeros to standard error before the failing exit, and the expected text
    // holds 300 of them: the tool's error output is quoted, but cut.
    auto failed = run_tool("/bin/sh", {"-c", "printf '%0500d' 0 >&2; exit 1"});
    ASSERT_FALSE(failed);
    EXPECT_EQ(error_text(failed.error()), "/bin/sh: " + std::string(300, '0'));
    // A program that cannot be started is reported in the same shape, its path and then the
    // reason, with the system's error text in place of the tool's output.
    auto missing = run_tool("/nonexistent/tool", {"-x"});
    ASSERT_FALSE(missing);
    EXPECT_TRUE(error_text(missing.error()).starts_with("/nonexistent/tool: No such file or directory"))
        << error_text(missing.error());
    // Arguments are passed as they are, never read by a shell.
    EXPECT_TRUE(run_tool("/bin/test", {"a b; exit 1", "=", "a b; exit 1"}));
}
