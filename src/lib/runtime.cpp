#include "lib/runtime.hpp"

#include <asio/post.hpp>

#include <algorithm>

#ifdef __linux__
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace qlr {

namespace {

// A background worker yields the CPU to the user's commands and the page: on Linux a
// thread has a niceness of its own. (Where it cannot, the pools are still apart.)
void lower_this_threads_priority() {
#ifdef __linux__
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
#endif
}

}  // namespace

void Runtime::Pool::start(unsigned n, bool background) {
    guard.emplace(asio::make_work_guard(io));
    workers.reserve(n);
    for (unsigned i = 0; i < n; ++i)
        workers.emplace_back([this, background] {
            if (background) lower_this_threads_priority();
            io.run();
        });
}

void Runtime::Pool::stop() {
    guard.reset();
    io.stop();
    for (auto& t : workers)
        if (t.joinable()) t.join();
}

Runtime::Runtime(unsigned threads, unsigned background_threads) {
    user_.start(threads ? threads : std::max(4u, std::thread::hardware_concurrency()), false);
    background_.start(std::max(1u, background_threads), true);
    sync_.start(kSyncWorkers, true);
}

Runtime::~Runtime() {
    sync_.stop();
    background_.stop();
    user_.stop();
}

void Runtime::spawn(std::function<void()> task) { asio::post(user_.io, std::move(task)); }

void Runtime::spawn_background(std::function<void()> task) { asio::post(background_.io, std::move(task)); }

void Runtime::spawn_sync(std::function<void()> task) { asio::post(sync_.io, std::move(task)); }

}  // namespace qlr
