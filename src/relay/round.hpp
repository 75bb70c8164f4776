#pragma once
// The relay round: push this device's lines the relay has not confirmed, then pull the
// other devices' lines page by page and append them to their logs.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/digest.hpp"
#include "relay/relay.hpp"

namespace qlr::relay {

inline constexpr std::size_t kPushBatch = 500;
inline constexpr int kMaxPulls = 200;

struct RoundResult {
    std::size_t up = 0;
    std::size_t down = 0;
    bool gap = false;
};

// Own record lines stamped by this device that the relay may lack, in stamp order (stable):
// those stamped after `acked`, and every one that begins at or after byte `fresh`.
std::vector<std::string> own_pending_lines(std::string_view text, std::string_view acked, std::string_view device,
                                           std::size_t fresh = std::string_view::npos);

// What of the own log `text` is known to be at the relay: the lines that begin before `fresh`
// and are stamped up to `acked`.
struct Pushed {
    std::string acked;
    std::size_t fresh = std::string_view::npos;
};
// SHA-256 digests (hex) of the first bytes of the own log `text`, fed forward in one pass: a
// round that wrote checks the mark's part and then marks the whole lines, and the second digest
// goes on from the first instead of hashing that part again.
class LogPrefixes {
public:
    explicit LogPrefixes(std::string_view text) : text_(text) {}
    std::string_view text() const { return text_; }
    std::string digest(std::size_t bytes);
    std::size_t hashed() const { return hashed_; }  // bytes hashed so far, over every digest

private:
    std::string_view text_;
    Sha256Stream stream_;
    std::size_t fed_ = 0;
    std::size_t hashed_ = 0;
};
// From the state's mark when the log still begins with the bytes it names. Without it the
// acknowledgement alone is trusted only when it is not ahead of `now_ms`: a stamp ahead of the
// clock (the relay's, or this device's own from a clock once set wrong) says nothing of lines
// written since, which may be stamped below it; then every own line counts as not sent.
Pushed pushed_part(const State& state, LogPrefixes& log, std::int64_t now_ms);
// The mark for a log whose lines all went: its whole lines (up to the last line feed; a last
// line without one may still be being written).
PushMark push_mark(LogPrefixes& log);
PushMark push_mark(std::string_view text);

Result<RoundResult> relay_round(const RelayConfig& cfg);
Result<RoundResult> relay_round(std::string_view root, std::string_view ds, std::string_view url);

// The relay's version, after proving it takes this device's token for the dataset.
Result<std::string> relay_check(std::string_view root, std::string_view ds, std::string_view url);

}  // namespace qlr::relay
