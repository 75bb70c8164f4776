/*
 * Exercises the loopback player server both by calling player_answer on a request text and by
 * whole exchanges over real sockets. Expected pages are built from the asset file on disk, and a
 * refused request must get exactly kNotFoundAnswer. Tests of serving share the process-wide server
 * behind server_port(), while tests of starting pass a PortCell of their own, so a contested or
 * failed start leaves the shared server alone. On the client side dial connects, send_text writes
 * and read_to_end collects, with exchange running the three in turn.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <sys/resource.h>

#include "embed/player_server.hpp"
#include "support/skip.hpp"

using namespace qlr;
using namespace qlr::embed;
using namespace std::chrono_literals;

namespace {

std::string read_file(const char* path) {
    // A file that cannot be opened reads as an empty string, which the first test rules out before
    // it compares the page.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Content-Length is the byte count of the file, so the expected answer follows the asset when the
// page changes. Header order and spelling are fixed, because whole answers are compared.
std::string ok_answer() {
    std::string page = read_file(QLR_PLAYER_HTML);
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
           std::to_string(page.size()) + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + page;
}

// How long a client waits for its answer: ample for a busy two-core machine, where the server
// may first have to work through thousands of queued connections; spent in full only when no
// answer comes.
constexpr time_t kAnswerWaitSeconds = 60;

// A connected socket to the address and port, or -1.
int dial(const char* address, std::uint16_t port) {
    // A colon occurs in IPv6 text addresses and not in IPv4 ones, so it is enough to choose the
    // family.
    bool v6 = std::string(address).find(':') != std::string::npos;
    int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    // Set before connecting, this bounds each recv on the socket, so a server that never answers
    // ends read_to_end instead of hanging the run.
    timeval tv{kAnswerWaitSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    int rc;
    if (v6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        inet_pton(AF_INET6, address, &a.sin6_addr);
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, address, &a.sin_addr);
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // The descriptor is closed on failure, so a caller that gets -1 has nothing to release.
    if (rc != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Collects bytes until recv gives 0, the server's close, or a negative value, an error or the
// expired timeout. What arrived before a failure is still returned, so a cut answer shows up as a
// mismatch.
std::string read_to_end(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// send may accept just part of the text, so the view moves on by what was taken and the rest is
// sent again. MSG_NOSIGNAL keeps a server that has already closed from ending the test process
// with SIGPIPE; the loop then stops quietly, since the answer is what gets judged.
void send_text(int fd, std::string_view s) {
    while (!s.empty()) {
        ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        s.remove_prefix(static_cast<size_t>(n));
    }
}

// Sends the parts with a pause between them, then closes the sending half; answers all
// that comes back until the server closes.
std::string exchange(std::uint16_t port, std::vector<std::string> parts, const char* address = "127.0.0.1") {
    int fd = dial(address, port);
    // No real answer equals this text, so a failed connect is visible in the comparison that
    // follows.
    if (fd < 0) return "<connect failed>";
    for (size_t i = 0; i < parts.size(); ++i) {
        // No pause comes before the first part. With the parts "GET /pla" and "yer HTTP/1.1", the
        // wait lets the server read the first alone.
        if (i > 0) std::this_thread::sleep_for(150ms);
        send_text(fd, parts[i]);
    }
    ::shutdown(fd, SHUT_WR);
    // The sending half is closed by now, so even with no parts the server sees the end of input at
    // once and need not wait for its receive timeout.
    std::string got = read_to_end(fd);
    ::close(fd);
    return got;
}

// Replaces every "{H}" with a Host header line naming the loopback and `port`.
std::string with_host(std::string text, std::uint16_t port, std::string_view name = "localhost") {
    const std::string line = fmt::format("Host: {}:{}", name, port);
    // The search resumes behind the inserted line, so replaced text is not scanned again. With
    // port 8123 the marker becomes "Host: localhost:8123"; the line break after it stays the
    // caller's business.
    for (auto at = text.find("{H}"); at != std::string::npos; at = text.find("{H}", at + line.size()))
        text.replace(at, 3, line);
    return text;
}

// ASSERT macros need a function returning void, so a failed start is recorded with EXPECT and
// answered as 0, a port no bound listener has.
std::uint16_t server_port() {
    auto port = start_player_server();
    EXPECT_TRUE(port.has_value()) << (port ? "" : port.error().text);
    return port.value_or(0);
}

// A kernel can offer IPv6 sockets and still have no loopback address assigned, so the probe binds
// instead of stopping at socket(). The port stays 0, which lets the kernel pick a free one and
// rules out a clash with a port in use.
bool host_has_ipv6_loopback() {
    int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

TEST(PlayerServer, PageIsTheAssetFileAndAnswersAreExact) {
    std::string page = read_file(QLR_PLAYER_HTML);
    ASSERT_FALSE(page.empty());
    EXPECT_EQ(player_page(), page);
    // No socket is involved here: the second argument is the port the Host header has to name,
    // 8123 on both sides.
    EXPECT_EQ(player_answer("GET /player HTTP/1.1\r\nHost: localhost:8123\r\n\r\n", 8123), ok_answer());
    // The length is pinned on its own because the other checks compare with the constant itself
    // and would follow a change to it.
    EXPECT_EQ(kNotFoundAnswer.size(), 64u);
    EXPECT_EQ(player_answer("GET / HTTP/1.1\r\nHost: localhost:8123\r\n\r\n", 8123), kNotFoundAnswer);
}

TEST(PlayerServer, TargetTableOverRealConnections) {
    std::uint16_t port = server_port();
    ASSERT_NE(port, 0);
    const std::string ok = ok_answer();
    const std::string nf(kNotFoundAnswer);
    // parts are sent as separate writes with a pause between them, and page tells whether the full
    // page or the not-found answer is due.
    struct Case {
        const char* what;
        std::vector<std::string> parts;
        bool page;
    };
    // These 4000 bytes push the request past 2048 while the target and the Host line stay in front
    // of them, so the page is still expected.
    const std::string big_header(4000, 'h');
    const Case cases[] = {
        {"plain GET", {"GET /player HTTP/1.1\r\n{H}\r\n\r\n"}, true},
        {"query plays no part", {"GET /player?x HTTP/1.1\r\n{H}\r\n\r\n"}, true},
        {"query with values", {"GET /player?v=abc&autoplay=1 HTTP/1.1\r\n{H}\r\n\r\n"}, true},
        {"bare line feeds", {"GET /player?x HTTP/1.1\n{H}\n\n"}, true},
        {"POST with a body", {"POST /player HTTP/1.1\r\n{H}\r\nContent-Length: 3\r\n\r\nabc"}, true},
        {"HEAD gets the body too", {"HEAD /player HTTP/1.1\r\n{H}\r\n\r\n"}, true},
        {"no version and no Host", {"GET /player"}, false},
        {"runs of blanks and tabs", {"GET  \t/player \t HTTP/1.1\r\n{H}\r\n\r\n"}, true},
        {"invalid bytes in the query", {"GET /player?\xff\xfe HTTP/1.1\r\n{H}\r\n\r\n"}, true},
        {"request over 2048 bytes", {"GET /player HTTP/1.1\r\n{H}\r\nX-Big: " + big_header + "\r\n\r\n"}, true},
        {"trailing slash", {"GET /player/ HTTP/1.1\r\n{H}\r\n\r\n"}, false},
        {"other case", {"GET /PLAYER HTTP/1.1\r\n{H}\r\n\r\n"}, false},
        {"the asset's name", {"GET /player.html HTTP/1.1\r\n{H}\r\n\r\n"}, false},
        {"root", {"GET / HTTP/1.1\r\n{H}\r\n\r\n"}, false},
        {"full URL form", {"GET http://localhost/player HTTP/1.1\r\n{H}\r\n\r\n"}, false},
        {"invalid byte in the path", {"GET /player\xff HTTP/1.1\r\n{H}\r\n\r\n"}, false},
        {"empty connection", {}, false},
        {"single word", {"GET\r\n{H}\r\n\r\n"}, false},
        {"empty first line", {"\r\nGET /player HTTP/1.1\r\n{H}\r\n\r\n"}, false},
        {"target past the first 2048 bytes", {"GET /" + std::string(2100, 'a') + " /player\r\n\r\n"}, false},
        {"only the first read is judged", {"GET /pla", "yer HTTP/1.1\r\n{H}\r\n\r\n"}, false},
    };
    for (const auto& c : cases) {
        std::vector<std::string> parts;
        // The port is known only at run time, so the marker is filled in here and not in the
        // table; a part without the marker passes unchanged.
        for (const auto& p : c.parts) parts.push_back(with_host(p, port));
        std::string got = exchange(port, parts);
        EXPECT_EQ(got, c.page ? ok : nf) << c.what << " (got " << got.size() << " bytes)";
    }
}

TEST(PlayerServer, ManyClientsAtOnce) {
    std::uint16_t port = server_port();
    ASSERT_NE(port, 0);
    const std::string ok = ok_answer();
    std::vector<std::thread> clients;
    // Sized before the threads start, so it does not reallocate, and each thread writes its own
    // slot without a lock. Odd clients ask for the page and even ones for /x, so both kinds of
    // answer overlap.
    std::vector<std::string> got(24);
    for (size_t i = 0; i < got.size(); ++i)
        clients.emplace_back([&, i] { got[i] = exchange(port, {with_host(i % 2 ? "GET /player HTTP/1.1\r\n{H}\r\n\r\n" : "GET /x\r\n", port)}); });
    for (auto& t : clients) t.join();
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], i % 2 ? ok : std::string(kNotFoundAnswer)) << i;
}

TEST(PlayerServer, StartIsIdempotent) {
    // Both calls go to the process-wide server, which an earlier test may already have started.
    std::uint16_t first = server_port();
    EXPECT_EQ(server_port(), first);

    // Overlapping starts on one cell: the losers close their own listener and answer the winner's port.
    PortCell cell;
    std::vector<std::thread> starters;
    std::vector<std::uint16_t> ports(8);
    for (size_t i = 0; i < ports.size(); ++i)
        starters.emplace_back([&, i] { ports[i] = start_player_server(cell, {}).value_or(0); });
    for (auto& t : starters) t.join();
    // A failed start counts as port 0. One failure beside a success would make two distinct
    // values, and if all eight failed, the single 0 would be caught by the check after the size.
    std::set<std::uint16_t> distinct(ports.begin(), ports.end());
    ASSERT_EQ(distinct.size(), 1u);
    EXPECT_NE(*distinct.begin(), 0);
    EXPECT_EQ(cell.get(), *distinct.begin());
    // A real exchange shows that the winner's listener survived the losers closing theirs.
    EXPECT_EQ(exchange(*distinct.begin(), {with_host("GET /player HTTP/1.1\r\n{H}\r\n\r\n", *distinct.begin())}),
              ok_answer());
}

TEST(PlayerServer, ServesIpv6LoopbackOnTheSamePort) {
    if (!host_has_ipv6_loopback()) QLR_CANNOT_RUN("this machine has no ::1");
    std::uint16_t port = server_port();
    // The Host header puts the address in brackets to set it apart from the port, while inet_pton
    // takes it bare, hence the two spellings.
    EXPECT_EQ(exchange(port, {with_host("GET /player HTTP/1.1\r\n{H}\r\n\r\n", port, "[::1]")}, "::1"), ok_answer());
}

TEST(PlayerServer, WithoutIpv6TheIpv4ListenerStillServes) {
    // A documentation-range address is never assigned here, so its bind fails as ::1 would
    // on a machine without IPv6.
    PortCell cell;
    // The IPv4 address comes first and binds; the failure of the second must not fail the start.
    // The next test turns this round and expects an error when the first address cannot be bound.
    auto port = start_player_server(cell, {"127.0.0.1", "2001:db8::1"});
    ASSERT_TRUE(port.has_value()) << port.error().text;
    EXPECT_EQ(cell.get(), *port);
    EXPECT_EQ(exchange(*port, {with_host("GET /player HTTP/1.1\r\n{H}\r\n\r\n", *port)}), ok_answer());
    if (host_has_ipv6_loopback()) {
        int fd = dial("::1", *port);
        // dial answers -1 for a refused connection, which is the wanted result; the descriptor is
        // closed if the connection succeeds after all.
        EXPECT_LT(fd, 0) << "nothing should listen on [::1]:" << *port;
        if (fd >= 0) ::close(fd);
    }
}

TEST(PlayerServer, FailedStartLeavesTheCellEmptyAndIsRetried) {
    PortCell cell;
    auto bad = start_player_server(cell, {"192.0.2.1", "::1"});
    ASSERT_FALSE(bad.has_value());
    // rfind from position 0 can match only at the start, so this is a prefix test. The next line
    // asks for the system's error number in the same text.
    EXPECT_EQ(bad.error().text.rfind("player server bind: ", 0), 0u) << bad.error().text;
    EXPECT_NE(bad.error().text.find("(os error "), std::string::npos) << bad.error().text;
    // The empty cell is what makes a retry possible: a port stored by the failed start would be
    // handed back with nothing listening on it.
    EXPECT_FALSE(cell.get().has_value());

    auto good = start_player_server(cell, {});
    ASSERT_TRUE(good.has_value()) << good.error().text;
    EXPECT_EQ(cell.get(), *good);
    EXPECT_EQ(exchange(*good, {with_host("GET /player HTTP/1.1\r\n{H}\r\n\r\n", *good)}), ok_answer());
}

TEST(PlayerServer, AnIdleClientIsAnsweredAfterTheReceiveTimeout) {
    std::uint16_t port = server_port();
    int fd = dial("127.0.0.1", port);
    ASSERT_GE(fd, 0);
    auto t0 = std::chrono::steady_clock::now();
    std::string got = read_to_end(fd);  // sends nothing and keeps its sending half open
    auto waited = std::chrono::steady_clock::now() - t0;
    ::close(fd);
    EXPECT_EQ(got, kNotFoundAnswer);
    // At least 4 seconds shows that the server did wait for a request. Less than 9, far below the
    // client's own 60-second limit, shows that it was the server that ended the wait.
    EXPECT_GE(waited, 4s);
    EXPECT_LT(waited, 9s);
}

TEST(PlayerServer, AnswersOnlyUnderItsLoopbackHostAndPort) {
    std::uint16_t port = server_port();
    ASSERT_NE(port, 0);
    const std::string ok = ok_answer();
    const std::string nf(kNotFoundAnswer);
    struct Case {
        // Holds the whole header line, name included; an empty one means a request without a Host.
        std::string host_line;
        bool page;
    };
    // The header name and the host match in either case, and blanks around the value are ignored.
    // The port must be present and equal, and neither a name that merely begins with localhost nor
    // a header that merely ends in Host will do. port + 1 is computed as an int, so 65535 gives
    // 65536 instead of wrapping to 0.
    const Case cases[] = {
        {fmt::format("Host: localhost:{}", port), true},
        {fmt::format("Host: 127.0.0.1:{}", port), true},
        {fmt::format("Host: [::1]:{}", port), true},
        {fmt::format("HOST:   LocalHost:{}  ", port), true},
        {fmt::format("Host: rebound.example:{}", port), false},  // a name rebound to 127.0.0.1
        {fmt::format("Host: localhost.rebound.example:{}", port), false},
        {fmt::format("Host: localhost:{}", port + 1), false},
        {"Host: localhost", false},
        {fmt::format("X-Host: localhost:{}", port), false},
        {"", false},
    };
    for (const auto& c : cases) {
        // An absent Host adds no line break of its own, so the request keeps a single blank line
        // at its end.
        std::string req = "GET /player HTTP/1.1\r\n" + c.host_line + (c.host_line.empty() ? "" : "\r\n") + "\r\n";
        EXPECT_EQ(exchange(port, {req}), c.page ? ok : nf) << c.host_line;
    }
}

TEST(PlayerServer, ManyIdleConnectionsNeitherPileUpNorLockThePageOut) {
    constexpr int kIdle = 2000;
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    // Clients and server live in one process, so both ends of a connection count against the
    // limit: 2000 for the clients and 200 to spare for the rest.
    if (lim.rlim_cur < kIdle + 200) {
        // A process may raise its soft limit as far as the hard one. If the hard limit is below
        // 2200, rlim_cur stays short and the check below gives up on the test.
        lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, kIdle + 200);
        ::setrlimit(RLIMIT_NOFILE, &lim);
    }
    if (lim.rlim_cur < kIdle + 200) QLR_CANNOT_RUN("too few descriptors for " << kIdle << " connections");
    std::uint16_t port = server_port();
    ASSERT_NE(port, 0);
    std::vector<int> idle;
    for (int i = 0; i < kIdle; ++i) {
        int fd = dial("127.0.0.1", port);
        ASSERT_GE(fd, 0) << "connection " << i;
        idle.push_back(fd);
    }
    // Each one that had to make room was answered and closed; the page is still served.
    EXPECT_EQ(exchange(port, {with_host("GET /player HTTP/1.1\r\n{H}\r\n\r\n", port)}), ok_answer());
    // The clients have closed nothing yet, so this bound can hold only because the server closed
    // connections itself.
    EXPECT_LE(open_player_connections(), kMaxPlayerConnections);
    // The oldest client finds the not-found answer waiting although it never sent a byte.
    EXPECT_EQ(read_to_end(idle.front()), kNotFoundAnswer);
    for (int fd : idle) ::close(fd);
}
