#include "lib/runtime.hpp"

#include <asio/post.hpp>

#include <algorithm>

namespace qlr {

Runtime::Runtime(unsigned threads) : guard_(asio::make_work_guard(io_)) {
    unsigned n = threads ? threads : std::max(4u, std::thread::hardware_concurrency());
    workers_.reserve(n);
    for (unsigned i = 0; i < n; ++i) workers_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() {
    guard_.reset();
    io_.stop();
    for (auto& t : workers_)
        if (t.joinable()) t.join();
}

void Runtime::spawn(std::function<void()> task) { asio::post(io_, std::move(task)); }

}  // namespace qlr
