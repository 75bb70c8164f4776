#pragma once
// Where a key or token may go over plain http: only to hosts that stay on this machine or
// its own networks. Every request that carries one asks this first.

#include <cstdint>
#include <optional>
#include <string_view>

namespace qlr {

// True for an https address, and for an http one whose host is loopback, a private range,
// link-local, the tailnet's range or a name of the local network.
bool may_send_token(std::string_view base);

// An IPv4 address written in any form curl accepts (2130706433, 0x7f.1, 0177.0.0.1, 127.1),
// or none for a name: a host is judged by what it is, not by how it is spelt.
std::optional<std::uint32_t> numeric_ipv4(std::string_view host);

}  // namespace qlr
