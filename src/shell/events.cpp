/*
 * Keeps one mutex-guarded list of listeners and writes each emitted event as JSON to the channel
 * of every listener with that name; listen hands out the id that unlisten needs and that each
 * message carries.
 */
#include "shell/events.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace qlr::shell {

std::uint64_t EventHub::listen(std::string event, std::uint64_t channel) {
    std::lock_guard lock(mutex_);
    std::uint64_t id = next_id_++;
    listeners_.push_back({std::move(event), id, channel});
    return id;
}

void EventHub::unlisten(std::string_view event, std::uint64_t id) {
    std::lock_guard lock(mutex_);
    // Both must match, so an id given with another event's name removes nothing.
    std::erase_if(listeners_, [&](const Listener& l) { return l.id == id && l.event == event; });
}

// The mutex is not recursive, so send_to_channel must not call back into this hub on the same
// thread.
void EventHub::emit(App& app, std::string_view event, std::string_view payload_json) {
    // Sending while holding the lock keeps two emitters' events in one order for every listener.
    std::lock_guard lock(mutex_);
    // dump adds quotes and escapes; the payload is pasted as it is and must already be JSON.
    std::string name = nlohmann::json(event).dump();
    for (const auto& l : listeners_)
        if (l.event == event)
            app.send_to_channel(l.channel, fmt::format(R"({{"event":{},"id":{},"payload":{}}})", name, l.id,
                                                       payload_json.empty() ? "null" : payload_json));
}

size_t EventHub::listeners(std::string_view event) const {
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(std::ranges::count_if(listeners_, [&](const Listener& l) { return l.event == event; }));
}

bool valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    return std::ranges::all_of(name, [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
               c == ':' || c == '_';
    });
}

}  // namespace qlr::shell
