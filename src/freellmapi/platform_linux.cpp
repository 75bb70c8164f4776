// Linux has no gateway application to install or start: only a gateway that is already
// running is found, and only when this user's process listens on its port.

#include <unistd.h>

#include <algorithm>
#include <iterator>

#include "core/fileio.hpp"
#include "freellmapi/platform.hpp"
#include "freellmapi/socket_table.hpp"

namespace qlr::freellmapi {

namespace {

constexpr const char* kMacOnly = "FreeLLMAPI 설치는 macOS 에서만 할 수 있습니다";

class LinuxPlatform : public GatewayPlatform {
public:
    bool app_installed() override { return false; }
    bool can_install() override { return false; }
    std::filesystem::path app_path() override { return {}; }
    Result<void> verify_app(const std::filesystem::path&) override { return fail(kMacOnly); }
    Result<void> launch_app() override { return fail(kMacOnly); }

    bool listener_is_mine(std::uint16_t port) override {
        std::vector<std::uint32_t> uids;
        for (auto [file, v6] : {std::pair{"/proc/net/tcp", false}, std::pair{"/proc/net/tcp6", true}}) {
            auto text = read_text_file_if_exists(file);
            if (text && *text) std::ranges::copy(loopback_listener_uids(**text, port, v6), std::back_inserter(uids));
        }
        // An owner that cannot be read is not taken on trust.
        const auto me = static_cast<std::uint32_t>(::geteuid());
        return !uids.empty() && std::ranges::all_of(uids, [&](std::uint32_t uid) { return uid == me; });
    }
};

}  // namespace

std::shared_ptr<GatewayPlatform> native_gateway_platform() { return std::make_shared<LinuxPlatform>(); }

}  // namespace qlr::freellmapi
