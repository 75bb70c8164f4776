#pragma once
// The state of the latest gateway install of this process, which the page polls.

#include <optional>
#include <string>

namespace qlr::freellmapi {

struct InstallJob {
    std::string text;   // progress while it runs, the success text at the end
    std::string error;  // the failure's text, else empty
    bool done = false;
    bool operator==(const InstallJob&) const = default;
};

// Replaces the whole job; none until the first install.
void install_progress_set(std::string text, std::string error, bool done);
std::optional<InstallJob> install_progress_get();

// Starts a job with `first_text` unless one is running; true when it started. The check
// and the start are one step, so two installs asked at once cannot both begin.
bool install_progress_begin(std::string first_text);

}  // namespace qlr::freellmapi
