/*
 * Runs the HTTP client against a server in the same process and checks the body, status, headers,
 * final address or error that comes back. The fixture registers the common routes, starts the
 * server and keeps its address in base, which the tests put before a path. Tests with special
 * needs add routes to the running server or start a second one as a proxy. Expected failures are
 * told apart by timed_out and by their error text.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "core/digest.hpp"
#include "core/http.hpp"
#include "fakes/fake_server.hpp"

using namespace qlr;
using namespace std::chrono_literals;

namespace {

// GoogleTest makes a new fixture for each test, so a route added or a server stopped in one test
// does not reach the next.
class HttpTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake.svr.Get("/ua", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.get_header_value("User-Agent"), "text/plain");
        });
        // The handler compresses the body and sets the header itself, so the plain text can only
        // come back if the client decodes it.
        fake.svr.Get("/gz", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Encoding", "gzip");
            res.set_content(gzip_compress("squeezed body"), "text/plain");
        });
        fake.svr.Get("/from", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/to"); });
        fake.svr.Get("/to", [](const httplib::Request&, httplib::Response& res) { res.set_content("landed", "text/plain"); });
        // X-Hop is sent only by this first answer and X-Shared by both with different values, so a
        // test can tell a left-over header from a replaced one.
        fake.svr.Get("/hop", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("X-Hop", "1");
            res.set_header("X-Shared", "hop");
            res.set_redirect("/landing");
        });
        fake.svr.Get("/landing", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("X-Shared", "landing");
            res.set_content("here", "text/plain");
        });
        // Sleeps five times as long as the 300 ms time-out used against it, which leaves room for
        // a slow machine.
        fake.svr.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
            std::this_thread::sleep_for(1500ms);
            res.set_content("late", "text/plain");
        });
        fake.svr.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
            res.status = 201;
            res.set_header("X-Method", req.method);
            res.set_content(req.body, "text/plain");
        });
        base = fake.start();
    }
    qlr::testing::FakeServer fake;
    std::string base;
};

TEST_F(HttpTest, DefaultUserAgentUnlessRequestSetsOne) {
    auto client = http_client();
    ASSERT_TRUE(client);
    EXPECT_EQ(client->get(base + "/ua")->body, "Mozilla/5.0 (Quillora)");
    auto own = client->get(base + "/ua", {{"User-Agent", "Desktop Browser/1.0"}});
    EXPECT_EQ(own->body, "Desktop Browser/1.0");
}

TEST_F(HttpTest, DecodesGzipAndFollowsRedirects) {
    auto client = *http_client();
    EXPECT_EQ(client.get(base + "/gz")->body, "squeezed body");
    auto r = client.get(base + "/from");
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "landed");
    // The url is the address that gave the final answer, not the one asked for.
    EXPECT_EQ(r->url, base + "/to");
}

// Only the answer that ends a redirect chain describes the body: the first one's headers go.
TEST_F(HttpTest, RedirectKeepsOnlyTheLastAnswersHeaders) {
    auto client = *http_client();
    // Used for both get and stream, so the two ways of reading an answer are held to the same
    // header rule.
    auto check = [](const HttpResponse& r) {
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.header("X-Shared"), "landing");
        EXPECT_EQ(r.header("X-Hop"), std::nullopt);
        EXPECT_EQ(r.header("Location"), std::nullopt);
    };
    auto got = client.get(base + "/hop");
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(got->body, "here");
    check(*got);

    std::string body;
    // The callback gets the body piece by piece and returns true to go on; the returned response
    // is used only for its status and headers.
    auto streamed = client.stream(HttpRequest{"GET", base + "/hop", {}, "", {}}, [&](long, std::string_view chunk) {
        body.append(chunk);
        return true;
    });
    ASSERT_TRUE(streamed) << streamed.error().text;
    EXPECT_EQ(body, "here");
    check(*streamed);
}

TEST_F(HttpTest, PostCarriesBodyStatusAndHeaders) {
    auto client = *http_client();
    HttpRequest req{"POST", base + "/echo", {{"Content-Type", "application/json"}}, "{\"a\":1}", {}};
    auto r = client.send(req);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 201);
    EXPECT_EQ(r->body, "{\"a\":1}");
    // The server sent "X-Method"; both spellings must find it, as header names are compared
    // without regard to case.
    EXPECT_EQ(r->header("x-method"), "POST");
    EXPECT_EQ(r->header("X-METHOD"), "POST");
}

TEST_F(HttpTest, TimeOutBecomesNetworkError) {
    // The limit covers the whole request, and /slow sends nothing before 1500 ms, so it runs out
    // during the wait for the answer.
    auto client = *http_client(HttpClientOptions{.timeout = 300ms});
    auto r = client.get(base + "/slow");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().timed_out);
    auto text = error_text(network_error(r.error()));
    EXPECT_TRUE(text.starts_with("network: ")) << text;
    EXPECT_NE(text.find("timed out"), std::string::npos) << text;
}

TEST_F(HttpTest, RefusedConnectionIsNetworkError) {
    // The address is kept and the server then stopped, so nothing listens on that port and the
    // connection is refused at once. That must not be reported as a time-out.
    std::string dead = base;
    fake.stop();
    auto r = http_client()->get(dead + "/ua");
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().timed_out);
    EXPECT_TRUE(error_text(network_error(r.error())).starts_with("network: "));
}

TEST_F(HttpTest, StreamDeliversChunksAndStopsOnRequest) {
    // Forty parts of 64 KiB each: far more than one read of the body.
    fake.svr.Get("/many", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
            std::string part(65536, 'x');
            for (int i = 0; i < 40; ++i) {
                // write fails once the client has hung up, as in the second half of the test;
                // returning false then ends the handler early.
                if (!sink.write(part.data(), part.size())) return false;
                std::this_thread::sleep_for(2ms);
            }
            sink.done();
            return true;
        });
    });
    auto client = *http_client();
    size_t got = 0, calls = 0;
    auto whole = client.stream({"GET", base + "/many", {}, {}, {}}, [&](long status, std::string_view chunk) {
        EXPECT_EQ(status, 200);
        got += chunk.size();
        ++calls;
        return true;
    });
    ASSERT_TRUE(whole) << whole.error().text;
    // 40 times 65536 is 2621440 bytes, so no part was lost or delivered twice.
    EXPECT_EQ(got, 40u * 65536);
    EXPECT_GT(calls, 1u);

    // Set back to zero because the second callback adds to the same counter.
    got = 0;
    auto stopped = client.stream({"GET", base + "/many", {}, {}, {}}, [&](long, std::string_view chunk) {
        got += chunk.size();
        // Returning false at the first chunk ends the transfer, so less than the full size may
        // have arrived.
        return false;
    });
    EXPECT_TRUE(stopped) << "stopping on request is not a failure";
    EXPECT_LT(got, 40u * 65536);
}

// The proxy variable holds for the whole process, so it is removed right after the two requests
// and before any assertion that could leave the test.
TEST_F(HttpTest, LoopbackRequestsNeverGoThroughTheEnvironmentsProxy) {
    // A "proxy" that answers every request itself, as a hostile one could.
    qlr::testing::FakeServer proxy;
    // Atomic because the proxy's server thread raises it while the test thread reads it.
    std::atomic<int> proxied{0};
    proxy.svr.set_pre_routing_handler([&](const httplib::Request&, httplib::Response& res) {
        ++proxied;
        res.set_content("from the proxy", "text/plain");
        return httplib::Server::HandlerResponse::Handled;
    });
    std::string via = proxy.start();
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
    ::setenv("http_proxy", via.c_str(), 1);
    // A name that never resolves: only the proxy can answer for it.
    auto elsewhere = http_client()->get("http://service.invalid/ua");
    auto local = http_client()->get(base + "/ua");
    ::unsetenv("http_proxy");
    ASSERT_TRUE(elsewhere && local);
    EXPECT_EQ(elsewhere->body, "from the proxy") << "the environment's proxy is honoured elsewhere";
    EXPECT_EQ(local->body, "Mozilla/5.0 (Quillora)");
    // One request through the proxy, the one to the unknown name; a second would mean that the
    // loopback request went there too.
    EXPECT_EQ(proxied.load(), 1);

    for (std::string yes : {"http://127.0.0.1:3001/x", "http://localhost", "https://LOCALHOST:1/", "http://[::1]:80",
                            "http://127.8.9.10/", "http://u:p@127.0.0.1/"})
        EXPECT_TRUE(is_loopback_url(yes)) << yes;
    // The host has to match as a whole: one that only begins with a loopback name or number is
    // refused, and so are a number with too few parts and an address without a scheme.
    for (std::string no : {"http://127.0.0.1.example.net/", "http://192.168.0.4/", "http://localhost.evil/",
                           "http://[::2]/", "127.0.0.1", "http://1270.0.0.1/", "http://127.0.0/"})
        EXPECT_FALSE(is_loopback_url(no)) << no;
}

TEST_F(HttpTest, StalledBodyEndsWithTimedOutError) {
    // Shared with the server's thread, which may still be waking up after the test body ended.
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool released = false;
    };
    // Both lambdas hold their own copy of the pointer, so the gate lives until the last of them is
    // gone.
    auto gate = std::make_shared<Gate>();
    fake.svr.Get("/stall", [gate](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/plain", [gate](size_t, httplib::DataSink& sink) {
            sink.write("first", 5);
            std::unique_lock l(gate->m);
            // The wait ends by itself after 60 s. With a broken stall rule the request would last
            // that long, which is why the test asks for less than 50 s.
            gate->cv.wait_for(l, 60s, [&] { return gate->released; });
            sink.done();
            return true;
        });
    });
    // No total time-out: only the stall rule can end it.
    auto client = *http_client(HttpClientOptions{.timeout = 0ms, .stall_timeout = 1s});
    auto start = std::chrono::steady_clock::now();
    auto r = client.stream({"GET", base + "/stall", {}, {}, {}}, [](long, std::string_view) { return true; });
    auto took = std::chrono::steady_clock::now() - start;
    {
        // Released only after the time was taken, so the release cannot be what ended the request.
        // It lets the server's thread finish without waiting out the 60 s.
        std::lock_guard l(gate->m);
        gate->released = true;
    }
    gate->cv.notify_all();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().timed_out) << r.error().text;
    EXPECT_LT(took, 50s);
}

TEST_F(HttpTest, SchemeListBindsTheRequestAndItsRedirects) {
    fake.svr.Get("/to-ftp", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("ftp://127.0.0.1/file");
    });
    // The test server speaks plain http, so this client has to fail on the address itself.
    auto https_only = *http_client(HttpClientOptions{.schemes = "https"});
    EXPECT_FALSE(https_only.get(base + "/ua")) << "a plain address is refused before any request";
    auto http_only = *http_client(HttpClientOptions{.schemes = "http"});
    // A redirect that stays within the listed scheme is still followed, so the failure below comes
    // from the ftp target alone.
    EXPECT_EQ(http_only.get(base + "/from")->body, "landed");
    auto r = http_only.get(base + "/to-ftp");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text.find("ftp"), std::string::npos) << r.error().text;
}

// Only not_found adds a prefix; a plain message passes through unchanged, even an empty one.
TEST(AppError, Texts) {
    EXPECT_EQ(error_text(AppError::not_found("lyrics not found")), "Not found: lyrics not found");
    EXPECT_EQ(error_text(AppError::message("")), "");
    EXPECT_EQ(error_text(AppError::message("boom")), "boom");
}

}  // namespace
