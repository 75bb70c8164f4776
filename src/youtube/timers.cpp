#include "youtube/timers.hpp"

#include <asio/steady_timer.hpp>

#include <memory>

namespace qlr::yt {

void AsioTimers::after(std::chrono::milliseconds delay, std::function<void()> fn) {
    auto timer = std::make_shared<asio::steady_timer>(io_, delay);
    // A cancelled wait still runs fn, so whoever waits for the chain of attempts gets an answer.
    timer->async_wait([timer, fn = std::move(fn)](const asio::error_code&) { fn(); });
}

}  // namespace qlr::yt
