#include "embed/player_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <system_error>
#include <thread>

#include "core/http.hpp"
#include "core/text.hpp"

namespace qlr::embed {

namespace detail {
extern const unsigned char kPlayerPage[];
extern const std::size_t kPlayerPageSize;
}  // namespace detail

namespace {

constexpr std::size_t kRequestBytes = 2048;
// An idle local client must not pin a connection thread for long.
constexpr int kReceiveTimeoutSeconds = 5;

std::string os_error(int err) { return fmt::format("{} (os error {})", std::system_category().message(err), err); }

// The request target: the second word of the first line, "/" when there is none.
std::u32string request_target(std::string_view received) {
    // Invalid bytes decode as U+FFFD, which is never white space and never part of "/player".
    std::u32string line;
    for (size_t i = 0; i < received.size();) {
        char32_t c = next_code_point(received, i);
        if (c == U'\n') break;
        line.push_back(c);
    }
    if (!line.empty() && line.back() == U'\r') line.pop_back();

    int words = 0;
    bool in_word = false;
    std::u32string target;
    for (char32_t c : line) {
        if (is_unicode_space(c)) {
            if (in_word && words == 2) break;
            in_word = false;
            continue;
        }
        if (!in_word) {
            in_word = true;
            ++words;
        }
        if (words == 2) target.push_back(c);
    }
    return words < 2 ? std::u32string(U"/") : target;
}

// The value of the request's Host header among the bytes received, trimmed.
std::optional<std::string> request_host(std::string_view received) {
    size_t at = received.find('\n');
    while (at != std::string_view::npos) {
        std::string_view line = received.substr(at + 1);
        size_t end = line.find('\n');
        bool complete = end != std::string_view::npos;
        line = line.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) return std::nullopt;  // the end of the headers
        if (complete && line.size() > 5 && lower_ascii(line.substr(0, 5)) == "host:") {
            std::string_view v = line.substr(5);
            while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
            while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
            return std::string(v);
        }
        at = complete ? at + 1 + end : std::string_view::npos;
    }
    return std::nullopt;
}

// The connections being served, oldest first. Their number is bounded: when a new one
// comes and the set is full, the one that has waited longest stops being read (its thread
// then answers it with the 404 and closes it), so idle clients can neither exhaust threads
// nor lock the web view's own requests out.
class OpenConnections {
public:
    void admit(int fd) {
        std::lock_guard lock(mu_);
        if (open_.size() >= kMaxPlayerConnections) {
            ::shutdown(open_.front(), SHUT_RD);
            open_.pop_front();
        }
        open_.push_back(fd);
    }
    // Only here is a served connection closed, so a descriptor in the set is never reused.
    void close(int fd) {
        std::lock_guard lock(mu_);
        if (auto it = std::ranges::find(open_, fd); it != open_.end()) open_.erase(it);
        ::close(fd);
    }
    std::size_t size() const {
        std::lock_guard lock(mu_);
        return open_.size();
    }

private:
    mutable std::mutex mu_;
    std::deque<int> open_;
};

OpenConnections& open_connections() {
    static OpenConnections* set = new OpenConnections();  // lives as long as the accept threads
    return *set;
}

// Once only: on Linux the descriptor is gone even when close reports EINTR.
void close_fd(int fd) { ::close(fd); }

// A listening socket on the address and port; the number or the system's error.
Result<int> listen_on(int family, const std::string& address, std::uint16_t port) {
    sockaddr_storage ss{};
    socklen_t len = 0;
    if (family == AF_INET) {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        if (inet_pton(AF_INET, address.c_str(), &a->sin_addr) != 1) return fail("invalid socket address");
        len = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        if (inet_pton(AF_INET6, address.c_str(), &a->sin6_addr) != 1) return fail("invalid socket address");
        len = sizeof *a;
    }
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(os_error(errno));
    if (family == AF_INET6) {
        int one = 1;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        int err = errno;
        close_fd(fd);
        return fail(os_error(err));
    }
    return fd;
}

Result<std::uint16_t> local_port(int fd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return fail(os_error(errno));
    if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
    return fail("unexpected address family");
}

// The error of a thread that could not be made, or nothing.
std::optional<std::string> start_accept_thread(int listener) {
    try {
        std::thread(player_accept_loop, listener).detach();
        return std::nullopt;
    } catch (const std::system_error& e) {
        return os_error(e.code().value());
    }
}

void send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // MSG_NOSIGNAL: a client that has gone away must not raise SIGPIPE in the program.
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data.remove_prefix(static_cast<size_t>(n));
    }
}

}  // namespace

std::size_t open_player_connections() { return open_connections().size(); }

std::string_view player_page() {
    return {reinterpret_cast<const char*>(detail::kPlayerPage), detail::kPlayerPageSize};
}

bool loopback_host(std::string_view received, std::uint16_t port) {
    std::optional<std::string> host = request_host(received);
    if (!host) return false;
    std::string h = lower_ascii(*host);
    for (const char* name : {"localhost", "127.0.0.1", "[::1]"})
        if (h == fmt::format("{}:{}", name, port)) return true;
    return false;
}

std::string player_answer(std::string_view received, std::uint16_t port) {
    std::u32string target = request_target(received);
    if (auto q = target.find(U'?'); q != std::u32string::npos) target.resize(q);
    // A page that rebinds its own name to 127.0.0.1 reaches this port under that name.
    if (target != U"/player" || !loopback_host(received, port)) return std::string(kNotFoundAnswer);
    std::string_view page = player_page();
    return fmt::format(
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\n"
        "Cache-Control: no-store\r\nConnection: close\r\n\r\n{}",
        page.size(), page);
}

Result<std::uint16_t> start_player_server(PortCell& cell, const ListenAddresses& where) {
    if (auto port = cell.get()) return *port;

    auto v4 = listen_on(AF_INET, where.v4, 0);
    if (!v4) return fail("player server bind: " + v4.error().text);
    auto port = local_port(*v4);
    if (!port) {
        close_fd(*v4);
        return fail("player server addr: " + port.error().text);
    }

    std::lock_guard lock(cell.mu_);
    if (cell.port_) {
        // Another start won meanwhile: its server is the one.
        close_fd(*v4);
        return *cell.port_;
    }
    if (auto err = start_accept_thread(*v4)) {
        close_fd(*v4);
        return fail("player server thread: " + *err);
    }
    // "localhost" may resolve to ::1 first; without IPv6 the server stays on 127.0.0.1 alone.
    if (auto v6 = listen_on(AF_INET6, where.v6, *port); v6 && start_accept_thread(*v6)) close_fd(*v6);
    cell.port_ = *port;
    return *port;
}

Result<std::uint16_t> start_player_server() {
    static PortCell cell;
    return start_player_server(cell, ListenAddresses{});
}

void player_accept_loop(int listener) {
    for (;;) {
        int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) {
            // Out of descriptors and the like: wait a little rather than spin on the failure.
            if (errno != EINTR && errno != ECONNABORTED) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        open_connections().admit(conn);
        try {
            std::thread(serve_player_request, conn).detach();
        } catch (const std::system_error&) {
            open_connections().close(conn);
        }
    }
}

void serve_player_request(int conn) {
    timeval tv{kReceiveTimeoutSeconds, 0};
    ::setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

    char buf[kRequestBytes] = {};
    ssize_t n;
    do {
        n = ::recv(conn, buf, sizeof buf, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) n = 0;

    std::uint16_t port = local_port(conn).value_or(0);
    send_all(conn, player_answer(std::string_view(buf, static_cast<size_t>(n)), port));
    open_connections().close(conn);
}

}  // namespace qlr::embed
