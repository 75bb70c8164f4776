#pragma once
// A keychain whose every call waits at a gate until the test opens it, as a Secret Service
// behind an unlock prompt (or one that is slow to start) does. Items live in memory.
// Should a call wait on the caller's own thread, the test could never open the gate: after a
// minute the gate opens by itself, and the test sees that and fails instead of hanging.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "secrets/memory_keychain.hpp"

namespace qlr::test {

class GatedKeychain : public KeychainBackend {
public:
    std::optional<std::string> find(const std::string& service, const std::string& account) override {
        pass();
        return items.find(service, account);
    }
    std::expected<void, KeychainSaveFailure> save(const std::string& service, const std::string& account,
                                                  const std::string& key) override {
        pass();
        return items.save(service, account, key);
    }
    void remove(const std::string& service, const std::string& account) override {
        pass();
        items.remove(service, account);
    }

    // Lets every waiting call and every later one through.
    void open() {
        std::lock_guard l(m_);
        open_ = true;
        cv_.notify_all();
    }
    // Waits until `n` calls have reached the gate, at most `limit`.
    bool wait_arrivals(std::size_t n, std::chrono::milliseconds limit) {
        std::unique_lock l(m_);
        return cv_.wait_for(l, limit, [&] { return arrived_ >= n; });
    }
    // True once a call gave up waiting for the test.
    bool opened_by_itself() {
        std::lock_guard l(m_);
        return opened_by_itself_;
    }

    MemoryKeychain items;

private:
    void pass() {
        std::unique_lock l(m_);
        ++arrived_;
        cv_.notify_all();
        if (!cv_.wait_for(l, kSelfOpen, [this] { return open_; })) {
            open_ = opened_by_itself_ = true;
            cv_.notify_all();
        }
    }

    std::mutex m_;
    std::condition_variable cv_;
    static constexpr std::chrono::minutes kSelfOpen{1};
    bool open_ = false;
    bool opened_by_itself_ = false;
    std::size_t arrived_ = 0;
};

}  // namespace qlr::test
