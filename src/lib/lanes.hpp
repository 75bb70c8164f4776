#pragma once
// The ordered lanes behind App::queue: each lane is one thread that runs its tasks one at a
// time, in the order they were queued. They are not the runtime's pool, so a file write never
// waits behind network transfers that fill every worker.

#include <array>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib/app.hpp"

namespace qlr {

class SerialLane {
public:
    SerialLane() = default;
    // Runs what is still queued, then ends the thread.
    ~SerialLane();
    SerialLane(const SerialLane&) = delete;
    SerialLane& operator=(const SerialLane&) = delete;

    void post(std::function<void()> task);
    // Returns once every task posted before the call has run.
    void wait_idle();

private:
    void run();

    std::mutex m_;
    std::condition_variable work_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> queue_;
    bool busy_ = false;
    bool stop_ = false;
    std::thread thread_;  // started by the first post
};

class Lanes {
public:
    void post(Lane lane, std::function<void()> task) { of(lane).post(std::move(task)); }
    // On a lane of its own for this lane and key, made at its first task and kept.
    void post(Lane lane, std::string key, std::function<void()> task);
    // Returns once every task posted before the call, on the lane or under any of its keys,
    // has run (a task of the lane that posts under a key included).
    void wait_idle(Lane lane);

private:
    static constexpr std::size_t kMaxKeys = 64;
    SerialLane& of(Lane lane) { return lanes_[std::to_underlying(lane)]; }
    std::mutex keyed_m_;
    // Before the lanes: those end first and may still post under a key while they do.
    std::map<std::pair<Lane, std::string>, std::unique_ptr<SerialLane>> keyed_;
    std::array<SerialLane, std::to_underlying(Lane::Count)> lanes_;
};

}  // namespace qlr
