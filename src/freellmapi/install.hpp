#pragma once
// Installing the gateway application: the release manifest, the download (streamed to a
// private folder while it is hashed, capped, with connect and stall time-outs), the digest
// check before anything is unpacked, the unpack into a staging folder beside the
// application, the platform's check of the new application, the swap into place, the
// launch and the connect. The job's texts are what the settings page shows.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "freellmapi/job.hpp"
#include "freellmapi/manifest.hpp"
#include "lib/app.hpp"

namespace qlr::freellmapi {

// The gateway project's latest release downloads; compiled in, never a setting the page
// can change (a test build may point it at a loopback fake).
inline constexpr std::string_view kReleaseFeed = "https://github.com/freellmapi/freellmapi/releases/latest/download";
inline constexpr std::string_view kManifestName = "latest-mac.yml";
inline constexpr std::string_view kAppName = "FreeLLMAPI.app";

// "내려받는 중 {}% ({}/{}MB)".
std::string download_text(std::uint64_t received, std::uint64_t size);

struct InstallSettings {
    std::string feed;
    std::chrono::seconds connect_timeout{15};
    // Ends a download that has received nothing for this long.
    std::chrono::seconds stall_timeout{30};
    // No archive is kept beyond this, whatever the manifest says.
    std::uint64_t ceiling = 1ull << 30;
    std::size_t manifest_cap = 1 << 20;
    int wait_attempts = 60;
    std::chrono::milliseconds wait_pause{1500};
};
InstallSettings install_settings();

using JobSink = std::function<void(const InstallJob&)>;

// Runs the whole install; every text goes to `report` (by default the process's job).
void gateway_install_task(const InstallSettings& settings, const JobSink& report = {});

// fla_install: starts the task on the runtime unless one is running (then nothing
// happens). Fails where the platform cannot install the gateway.
Result<void> start_gateway_install(App& app, InstallSettings settings);

}  // namespace qlr::freellmapi
