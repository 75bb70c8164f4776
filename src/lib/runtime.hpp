#pragma once
// The async runtime: one io_context served by a small pool of worker threads.

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace qlr {

class Runtime {
public:
    // At least four workers, so a command that waits on another cannot starve a small machine.
    explicit Runtime(unsigned threads = 0);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    void spawn(std::function<void()> task);
    asio::io_context& context() { return io_; }

private:
    asio::io_context io_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
    std::vector<std::thread> workers_;
};

}  // namespace qlr
