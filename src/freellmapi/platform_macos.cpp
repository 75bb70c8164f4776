// macOS: the gateway is an application in the Applications folder, checked for a valid
// code signature before it is put there, and started in the background with the system's
// opener. Not built on Linux.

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
    bool can_install() override { return true; }
    std::filesystem::path app_path() override { return kAppPath; }

    // A downloaded application runs only when its whole bundle carries a valid signature
    // from a certificate Apple issued (a Developer ID), and Gatekeeper accepts it.
    Result<void> verify_app(const std::filesystem::path& app) override {
        QLR_CHECK(run_tool("/usr/bin/codesign",
                           {"--verify", "--deep", "--strict", "-R=anchor apple generic", app.string()}));
        return run_tool("/usr/sbin/spctl", {"--assess", "--type", "execute", app.string()});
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
