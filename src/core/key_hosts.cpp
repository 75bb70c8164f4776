#include "core/key_hosts.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <string>

#include "core/curl_transfer.hpp"
#include "core/http.hpp"

namespace qlr {

namespace {
// The host as curl will connect to it, lower case, without brackets or trailing dots.
std::string host_of(std::string_view base) {
    std::string out = url_host(base);
    // inet_pton takes an IPv6 address without its brackets, so [::1] has to become ::1 here.
    if (out.starts_with('[') && out.ends_with(']')) out = out.substr(1, out.size() - 2);
    while (out.ends_with('.')) out.pop_back();
    return out;
}

bool private_v4(std::uint32_t a) {
    auto in = [a](std::uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
    return in(0x7F000000, 8) || in(0x0A000000, 8) || in(0xAC100000, 12) || in(0xC0A80000, 16) ||
           in(0xA9FE0000, 16) || in(0x64400000, 10);  // the last: the tailnet's shared range
}

bool private_host(const std::string& host) {
    if (host.empty()) return false;
    if (auto v4 = numeric_ipv4(host)) return private_v4(*v4);
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
        const unsigned char* b = v6.s6_addr;
        static const unsigned char loop[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        return std::equal(b, b + 16, loop) || (b[0] & 0xFE) == 0xFC || (b[0] == 0xFE && (b[1] & 0xC0) == 0x80);
    }
    if (host.find('.') == std::string::npos) return true;  // a name of the local network
    for (const char* suffix : {".localhost", ".local", ".ts.net", ".home.arpa"})
        if (host.ends_with(suffix)) return true;
    return false;
}
}  // namespace

std::optional<std::uint32_t> numeric_ipv4(std::string_view host) {
    // One to four parts, each decimal, octal (a leading 0) or hexadecimal (0x); the last
    // part fills the bytes the others leave, as in 127.1 or 2130706433.
    std::uint64_t parts[4];
    int n = 0;
    for (size_t start = 0;;) {
        if (n == 4) return std::nullopt;
        size_t dot = host.find('.', start);
        std::string_view p = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (p.empty() || p.front() < '0' || p.front() > '9') return std::nullopt;
        int radix = 10;
        if (p.size() > 1 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
            radix = 16;
            p.remove_prefix(2);
            if (p.empty()) return std::nullopt;
        } else if (p.size() > 1 && p[0] == '0') {
            radix = 8;
            p.remove_prefix(1);
        }
        std::uint64_t v = 0;
        for (char c : p) {
            int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 99;
            if (d >= radix) return std::nullopt;
            v = v * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
            // Checked after each digit, so v fits 32 bits before the next multiplication and the
            // 64-bit sum cannot wrap.
            if (v > 0xFFFFFFFFull) return std::nullopt;
        }
        parts[n++] = v;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    std::uint64_t out = 0;
    for (int i = 0; i + 1 < n; ++i) {
        if (parts[i] > 255) return std::nullopt;
        out |= parts[i] << (8 * (3 - i));
    }
    // With n parts the last one covers 5 - n bytes: in 127.1 it may reach 0xFFFFFF, while a fourth
    // part stops at 255.
    const std::uint64_t last_max = n == 1 ? 0xFFFFFFFFull : (std::uint64_t{1} << (8 * (5 - n))) - 1;
    if (parts[n - 1] > last_max) return std::nullopt;
    return static_cast<std::uint32_t>(out | parts[n - 1]);
}

bool may_send_token(std::string_view base) {
    if (lower_ascii(base.substr(0, 8)) == "https://") return true;
    return private_host(host_of(base));
}

}  // namespace qlr
