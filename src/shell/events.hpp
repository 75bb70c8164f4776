#pragma once
// The shell's event bus: the page listens by event name through a channel; native code and
// the page emit. Delivery keeps the order of emission.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app.hpp"

namespace qlr::shell {

class EventHub {
public:
    std::uint64_t listen(std::string event, std::uint64_t channel);
    void unlisten(std::string_view event, std::uint64_t id);
    // Sends {"event", "id", "payload"} to every listener of the event; any thread.
    void emit(App& app, std::string_view event, std::string_view payload_json);
    size_t listeners(std::string_view event) const;

private:
    struct Listener {
        std::string event;
        std::uint64_t id;
        std::uint64_t channel;
    };
    mutable std::mutex mutex_;
    std::vector<Listener> listeners_;
    std::uint64_t next_id_ = 1;
};

// Event names are letters, digits, "-", "/", ":" and "_", as the page's event module allows.
bool valid_event_name(std::string_view name);

}  // namespace qlr::shell
