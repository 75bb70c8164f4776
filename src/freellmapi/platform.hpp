#pragma once
// What the gateway code needs of the operating system: whether the gateway application can
// be and is installed, where it lives, the check of a new one before it is put in place,
// how it is started, and whether a listening port belongs to this user. Tests install
// their own (a launcher that starts the fake gateway, so no downloaded code ever runs).

#include <cstdint>
#include <filesystem>
#include <memory>

#include "core/error.hpp"

namespace qlr::freellmapi {

class GatewayPlatform {
public:
    virtual ~GatewayPlatform() = default;
    // Whether the gateway application is installed on this computer.
    virtual bool app_installed() = 0;
    // Whether this system can install it at all.
    virtual bool can_install() = 0;
    // Where the installed application lives.
    virtual std::filesystem::path app_path() = 0;
    // Checks an unpacked application before it replaces the installed one.
    virtual Result<void> verify_app(const std::filesystem::path& app) = 0;
    // Starts the installed application in the background.
    virtual Result<void> launch_app() = 0;
    // True when the socket listening on the loopback port belongs to this user; false when
    // another user's process holds it, or when that cannot be established where the
    // platform can tell.
    virtual bool listener_is_mine(std::uint16_t port) = 0;
};

// The platform's own (Linux: no gateway application, owners from the kernel's socket
// table; macOS: the application in the Applications folder).
std::shared_ptr<GatewayPlatform> native_gateway_platform();

// The one every caller uses; nullptr goes back to the native one.
void install_gateway_platform(std::shared_ptr<GatewayPlatform> platform);
std::shared_ptr<GatewayPlatform> gateway_platform();

}  // namespace qlr::freellmapi
