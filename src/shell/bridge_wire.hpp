#pragma once
// How a page call and its answer cross between the page extension (in the web process) and
// the window. Header-only: the extension is a module of its own.
//
// A call is one run of bytes: the address of the page that sent it and the message head, each
// after its length (four bytes, least significant first), then the argument text to the end.
// One run and not a tuple of three: the message goes over as it was made, with no step that
// joins the parts again (and copies a large argument on the way).
//
// An answer's name is its kind letter; its bytes are the text and then one NUL, so that the
// extension makes the page's string from them where they lie.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace qlr::shell::wire {

inline constexpr std::size_t kLengthBytes = 4;

inline void put_length(char* at, std::uint32_t n) {
    for (std::size_t i = 0; i < kLengthBytes; ++i) at[i] = static_cast<char>((n >> (8 * i)) & 0xff);
}

// Writes one part with its length at `at`; answers where the next part goes.
inline char* put_part(char* at, std::string_view part) {
    put_length(at, static_cast<std::uint32_t>(part.size()));
    if (!part.empty()) std::memcpy(at + kLengthBytes, part.data(), part.size());
    return at + kLengthBytes + part.size();
}

// Reads one part from the front of `rest`; false when `rest` is shorter than it says.
inline bool take_part(std::string_view& rest, std::string_view& part) {
    if (rest.size() < kLengthBytes) return false;
    std::uint32_t n = 0;
    for (std::size_t i = 0; i < kLengthBytes; ++i) n |= std::uint32_t(static_cast<unsigned char>(rest[i])) << (8 * i);
    rest.remove_prefix(kLengthBytes);
    if (rest.size() < n) return false;
    part = rest.substr(0, n);
    rest.remove_prefix(n);
    return true;
}

// A call's address, head and argument text; false when the bytes are not one.
inline bool split_call(std::string_view bytes, std::string_view& address, std::string_view& head,
                       std::string_view& args) {
    if (!take_part(bytes, address) || !take_part(bytes, head)) return false;
    args = bytes;
    return true;
}

}  // namespace qlr::shell::wire
