// Any socket-table text: the reader never fails and finds at most one owner per line.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "freellmapi/socket_table.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    std::uint16_t port = static_cast<std::uint16_t>(data[0] | (data[1] << 8));
    std::string_view table(reinterpret_cast<const char*>(data + 2), size - 2);
    std::size_t lines = 1;
    for (char c : table) lines += c == '\n';
    for (bool v6 : {false, true})
        if (qlr::freellmapi::loopback_listener_uids(table, port, v6).size() > lines) std::abort();
    return 0;
}
