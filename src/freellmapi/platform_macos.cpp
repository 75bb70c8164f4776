// macOS: the gateway is an application in the Applications folder, started in the
// background with the system's opener. Not built on Linux.

#include <unistd.h>

#include <filesystem>
#include <string>

#include "freellmapi/platform.hpp"
#include "freellmapi/tool.hpp"

namespace qlr::freellmapi {

namespace {

constexpr const char* kAppPath = "/Applications/FreeLLMAPI.app";

class MacPlatform : public GatewayPlatform {
public:
    bool app_installed() override {
        std::error_code ec;
        return std::filesystem::exists(std::filesystem::symlink_status(kAppPath, ec));
    }

    Result<void> launch_app() override { return run_tool("/usr/bin/open", {"-g", kAppPath}); }

    // lsof run by a user lists only that user's own processes, so a listener it finds
    // with this user's id is this user's; one of another user is simply not found.
    bool listener_is_mine(std::uint16_t port) override {
        return run_tool("/usr/sbin/lsof", {"-nP", "-a", "-u", std::to_string(::geteuid()),
                                           "-iTCP:" + std::to_string(port), "-sTCP:LISTEN", "-t"})
            .has_value();
    }
};

}  // namespace

std::shared_ptr<GatewayPlatform> native_gateway_platform() { return std::make_shared<MacPlatform>(); }

}  // namespace qlr::freellmapi
