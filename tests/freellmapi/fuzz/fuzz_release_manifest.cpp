// Any manifest text: the parser never fails, and a chosen asset is always a bare name.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "freellmapi/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto assets = qlr::freellmapi::parse_release_manifest(text);
    if (auto chosen = qlr::freellmapi::choose_asset(assets)) {
        if (!qlr::freellmapi::is_bare_file_name(chosen->url) || chosen->sha512.empty()) std::abort();
    }
    return 0;
}
