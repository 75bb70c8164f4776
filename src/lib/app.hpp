#pragma once
// What a command may ask of the running program: the async runtime, the ordered lanes,
// events and channels to the page. The shell implements it; tests hand in their own.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qlr {

// Work that must run one task at a time in the order it was queued, off the main thread:
// the page's files and stores, the sync store, the keychain. Each lane waits only for its
// own tasks, so a keychain that waits on an unlock prompt holds up no file write.
// Count stays last: it sizes the shell's lanes, so a lane added before it gets a thread.
enum class Lane : std::uint8_t { Files, SyncStore, Keychain, Count };

class App {
public:
    virtual ~App() = default;
    // Runs a task on the async runtime's workers.
    virtual void spawn(std::function<void()> task) = 0;
    // Runs a task the page asked for in the background, apart from the user's commands so
    // that none of them waits behind it. An application without such a pool runs it as any.
    virtual void spawn_background(std::function<void()> task) { spawn(std::move(task)); }
    // Runs the sync transports' work (rounds, the live stream), apart from the user's commands
    // and from the fills. An application without such a pool runs it as background work.
    virtual void spawn_sync(std::function<void()> task) { spawn_background(std::move(task)); }
    // Runs a task after every task queued before it on the same lane. The shell runs each
    // lane on a thread of its own; an application without lanes (a test's) runs it at once.
    virtual void queue(Lane lane, std::function<void()> task) {
        (void)lane;
        task();
    }
    // Runs a task after every task queued before it on the same lane with the same key, and
    // behind no task of another key: one file's long write holds up only that file. An
    // application without keyed lanes queues it on the lane.
    virtual void queue_keyed(Lane lane, std::string key, std::function<void()> task) {
        (void)key;
        queue(lane, std::move(task));
    }
    // Sends the page an event; thread-safe, delivered in the order sent.
    virtual void emit(std::string_view event, std::string payload_json) = 0;
    // Sends one message to a channel the page passed; thread-safe, in order per channel.
    virtual void send_to_channel(std::uint64_t channel_id, std::string message_json) = 0;
};

}  // namespace qlr
