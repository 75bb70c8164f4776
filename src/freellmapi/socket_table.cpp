/*
 * Reads the kernel's socket table as text and collects the owners of matching listeners. Each line
 * is split at blanks and then tested for state, port and address in turn, and the first test it
 * fails drops it. Nothing is kept between calls, and an empty result means that no matching entry
 * was read.
 */
#include "freellmapi/socket_table.hpp"

#include <arpa/inet.h>

#include <array>
#include <charconv>
#include <optional>
#include <string>

namespace qlr::freellmapi {

namespace {

constexpr std::string_view kListen = "0A";

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// The whole text must be a number that fits T: empty text, trailing characters and overflow all
// give nullopt, so a port field above FFFF is refused rather than cut down.
template <class T>
std::optional<T> parse_number(std::string_view s, int base) {
    T v{};
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
    return v;
}

// The kernel prints each 32-bit word of an address as the number its bytes (in network
// order) make on this machine.
std::uint32_t word(std::uint32_t host_order) { return htonl(host_order); }

bool reaches_loopback_v4(std::string_view hex) {
    if (hex.size() != 8) return false;
    auto a = parse_number<std::uint32_t>(hex, 16);
    return a && (*a == 0 || *a == word(INADDR_LOOPBACK));
}

bool reaches_loopback_v6(std::string_view hex) {
    if (hex.size() != 32) return false;
    std::array<std::uint32_t, 4> w{};
    for (size_t i = 0; i < 4; ++i) {
        auto v = parse_number<std::uint32_t>(hex.substr(i * 8, 8), 16);
        if (!v) return false;
        w[i] = *v;
    }
    bool any = w[0] == 0 && w[1] == 0 && w[2] == 0 && w[3] == 0;
    bool mapped = w[0] == 0 && w[1] == 0 && w[2] == word(0xFFFF) && w[3] == word(INADDR_LOOPBACK);
    return any || mapped;
}

}  // namespace

std::vector<std::uint32_t> loopback_listener_uids(std::string_view table, std::uint16_t port, bool v6) {
    std::vector<std::uint32_t> out;
    while (!table.empty()) {
        auto nl = table.find('\n');
        std::string_view line = table.substr(0, nl);
        table = nl == std::string_view::npos ? std::string_view() : table.substr(nl + 1);
        // "sl local rem st tx:rx tr:when retrnsmt uid ..."
        auto f = fields(line);
        // The uid is the eighth field, hence the minimum. The table's heading line drops out here
        // too, as its fourth field is no state number.
        if (f.size() < 8 || f[3] != kListen) continue;
        auto colon = f[1].rfind(':');
        if (colon == std::string_view::npos) continue;
        // The port is printed in hexadecimal in plain reading order, so 8080 stands as 1F90 and
        // needs no byte swap, unlike the address.
        auto p = parse_number<std::uint16_t>(f[1].substr(colon + 1), 16);
        if (!p || *p != port) continue;
        std::string_view addr = f[1].substr(0, colon);
        if (!(v6 ? reaches_loopback_v6(addr) : reaches_loopback_v4(addr))) continue;
        if (auto uid = parse_number<std::uint32_t>(f[7], 10)) out.push_back(*uid);
    }
    return out;
}

}  // namespace qlr::freellmapi
