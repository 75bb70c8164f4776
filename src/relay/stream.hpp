#pragma once
// The relay's live event stream: a background task that keeps one request to the relay's
// event stream open, appends the lines other devices push, advances the cursor and tells
// the page with "relay-changed". It reconnects with a growing pause and ends once the
// generation it was started with is no longer current. "relay-stream" tells the page whether
// the stream is up ({"live":true}) or why the last attempt failed ({"live":false,"error":…}),
// each time that changes.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/app.hpp"
#include "relay/relay.hpp"

namespace qlr::relay {

struct Event {
    std::string name;
    std::string data;
};

// Received text not yet read as events. Bytes go in as they arrive: a character split
// between two chunks is decoded once complete, invalid bytes become U+FFFD.
class EventBuffer {
public:
    explicit EventBuffer(std::size_t cap) : cap_(cap) {}
    // False once more than the cap is held without a complete event.
    bool feed(std::string_view bytes);
    // The next complete event (up to an empty line), if any.
    std::optional<Event> next();
    std::size_t size() const { return text_.size(); }

private:
    std::size_t cap_;
    std::string pending_;  // the start of a character the next chunk completes
    std::string text_;
};

// Consecutive failures wait 1, 2, 4 … steps, at most `max` steps.
inline int next_backoff(int current, int max) { return std::min(current * 2, max); }

void relay_stream_task(App& app, RelayConfig cfg, std::uint64_t generation, const std::atomic<std::uint64_t>& current);

}  // namespace qlr::relay
