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

}  // namespace qlr
