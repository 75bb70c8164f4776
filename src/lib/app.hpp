#pragma once
// What a command may ask of the running program: the async runtime, events and channels
// to the page. The shell implements it; tests hand in their own.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qlr {

class App {
public:
    virtual ~App() = default;
    // Runs a task on the async runtime's workers.
    virtual void spawn(std::function<void()> task) = 0;
    // Sends the page an event; thread-safe, delivered in the order sent.
    virtual void emit(std::string_view event, std::string payload_json) = 0;
    // Sends one message to a channel the page passed; thread-safe, in order per channel.
    virtual void send_to_channel(std::uint64_t channel_id, std::string message_json) = 0;
};

}  // namespace qlr
