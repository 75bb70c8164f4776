#pragma once
// The loopback HTTP server that hands the player page to the window's own web view, so the
// video site's embedded player sees an ordinary http origin and referrer. It answers one
// path, "/player", asked for under its loopback host and port, judges a request by its
// first read alone, keeps no connection open and serves a bounded number at once.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace qlr::embed {

// The player page, the same bytes as the page build's "/player.html".
std::string_view player_page();

// The whole answer to the bytes of a request's first read: the page for a target that is
// "/player" once its query is cut off, whatever the method, asked for under the loopback
// name or address and the server's `port` (the Host header), else the empty 404.
std::string player_answer(std::string_view received, std::uint16_t port);

// At most this many connections are served at once.
inline constexpr std::size_t kMaxPlayerConnections = 64;
// How many are being served now.
std::size_t open_player_connections();

inline constexpr std::string_view kNotFoundAnswer =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Where the listeners bind. The program always uses the loopback pair; tests hand in
// addresses that cannot be bound to stand for a machine without them.
struct ListenAddresses {
    std::string v4 = "127.0.0.1";
    std::string v6 = "::1";
};

// A write-once port: empty until a start succeeds, never changed afterwards.
class PortCell {
public:
    std::optional<std::uint16_t> get() const {
        std::lock_guard lock(mu_);
        return port_;
    }

private:
    friend Result<std::uint16_t> start_player_server(PortCell&, const ListenAddresses&);
    mutable std::mutex mu_;
    std::optional<std::uint16_t> port_;
};

// Starts the server into `cell` unless it already holds a port, and answers the port.
// The IPv4 listener is required ("player server bind: {}", "player server addr: {}");
// the IPv6 one on the same port is best effort.
Result<std::uint16_t> start_player_server(PortCell& cell, const ListenAddresses& where);

// The program's one server, started by the setup hook and by `player_port`.
Result<std::uint16_t> start_player_server();

// The body of an accept thread; never returns.
[[noreturn]] void player_accept_loop(int listener);

// The body of a connection thread: one read, one answer, then the connection is closed.
void serve_player_request(int connection);

}  // namespace qlr::embed
