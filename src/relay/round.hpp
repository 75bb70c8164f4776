#pragma once
// The relay round: push this device's lines the relay has not confirmed, then pull the
// other devices' lines page by page and append them to their logs.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "relay/relay.hpp"

namespace qlr::relay {

inline constexpr std::size_t kPushBatch = 500;
inline constexpr int kMaxPulls = 200;

struct RoundResult {
    std::size_t up = 0;
    std::size_t down = 0;
    bool gap = false;
};

// Own record lines stamped by this device after `acked`, in stamp order (stable).
std::vector<std::string> own_pending_lines(std::string_view text, std::string_view acked, std::string_view device);

Result<RoundResult> relay_round(const RelayConfig& cfg);
Result<RoundResult> relay_round(std::string_view root, std::string_view ds, std::string_view url);

// The relay's version, after proving it takes this device's token for the dataset.
Result<std::string> relay_check(std::string_view root, std::string_view ds, std::string_view url);

}  // namespace qlr::relay
