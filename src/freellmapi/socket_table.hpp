#pragma once
// The kernel's table of TCP sockets (/proc/net/tcp and tcp6) read as text: who owns the
// sockets that listen where a connection to 127.0.0.1 on a port would land.

#include <cstdint>
#include <string_view>
#include <vector>

namespace qlr::freellmapi {

// The owners' user ids of the listening sockets on `port` bound to 127.0.0.1 or to every
// address (for tcp6: to :: or ::ffff:127.0.0.1), in table order. Lines that do not read
// as entries are skipped.
std::vector<std::uint32_t> loopback_listener_uids(std::string_view table, std::uint16_t port, bool v6);

}  // namespace qlr::freellmapi
