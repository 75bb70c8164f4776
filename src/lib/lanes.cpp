#include "lib/lanes.hpp"

namespace qlr {

SerialLane::~SerialLane() {
    {
        std::lock_guard l(m_);
        stop_ = true;
    }
    work_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void SerialLane::post(std::function<void()> task) {
    {
        std::lock_guard l(m_);
        queue_.push_back(std::move(task));
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }
    work_.notify_one();
}

void SerialLane::wait_idle() {
    std::unique_lock l(m_);
    idle_.wait(l, [this] { return queue_.empty() && !busy_; });
}

void SerialLane::run() {
    std::unique_lock l(m_);
    for (;;) {
        work_.wait(l, [this] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping, with nothing left
        auto task = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        l.unlock();
        task();
        task = nullptr;  // the task's captures (its responder) go before the lane reads as idle
        l.lock();
        busy_ = false;
        if (queue_.empty()) idle_.notify_all();
    }
}

void Lanes::post(Lane lane, std::string key, std::function<void()> task) {
    SerialLane* target;
    {
        std::lock_guard l(keyed_m_);
        // Keys past the cap share one lane, where their order holds too: what a page could
        // name does not make threads without end.
        if (keyed_.size() >= kMaxKeys && !keyed_.contains({lane, key})) key.clear();
        auto& slot = keyed_[{lane, std::move(key)}];
        if (!slot) slot = std::make_unique<SerialLane>();
        target = slot.get();
    }
    target->post(std::move(task));
}

void Lanes::wait_idle(Lane lane) {
    of(lane).wait_idle();
    std::vector<SerialLane*> keyed;
    {
        std::lock_guard l(keyed_m_);
        for (auto& [k, slot] : keyed_)
            if (k.first == lane) keyed.push_back(slot.get());
    }
    for (SerialLane* one : keyed) one->wait_idle();
}

}  // namespace qlr
