#pragma once
// The async runtime: the user's commands on one pool of worker threads, the fills the page
// starts on its own (facts beside rows, titles of pasted links) on a pool of their own, and
// the sync transports (relay and repository rounds, the live stream) on a third.

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace qlr {

class Runtime {
public:
    // The page runs its fills six at a time; more of them wait for a background worker.
    static constexpr unsigned kBackgroundWorkers = 6;
    // The live stream, a relay round and a repository round at once, and a stream that is
    // still letting go while its successor starts.
    static constexpr unsigned kSyncWorkers = 4;

    // At least four workers for the user's commands, so a command that waits on another
    // cannot starve a small machine.
    explicit Runtime(unsigned threads = 0, unsigned background_threads = kBackgroundWorkers);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    void spawn(std::function<void()> task);
    // Background work never takes a worker of the user's commands, however much of it is
    // queued, and its threads give way to the others for the CPU.
    void spawn_background(std::function<void()> task);
    // Sync work waits on outside services for minutes (a relay round) or for good (the live
    // stream): it holds neither a user's worker nor a fill's, so a sync the user asked for
    // does not queue behind fills either. Its threads give way for the CPU too.
    void spawn_sync(std::function<void()> task);

private:
    struct Pool {
        asio::io_context io;
        std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
        std::vector<std::thread> workers;

        void start(unsigned n, bool background);
        void stop();
    };
    Pool user_;
    Pool background_;
    Pool sync_;
};

}  // namespace qlr
