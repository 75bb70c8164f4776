#pragma once
// Delayed work for the waits between attempts: a timer, never a sleeping thread. Tests hand
// in their own clock.

#include <asio/io_context.hpp>

#include <chrono>
#include <functional>

namespace qlr::yt {

class Timers {
public:
    virtual ~Timers() = default;
    // Runs fn once, after the delay, on the timers' own executor.
    virtual void after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
};

// Steady timers on an io_context.
class AsioTimers final : public Timers {
public:
    explicit AsioTimers(asio::io_context& io) : io_(io) {}
    void after(std::chrono::milliseconds delay, std::function<void()> fn) override;

private:
    asio::io_context& io_;
};

}  // namespace qlr::yt
