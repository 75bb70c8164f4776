#pragma once
// A keychain that lives in memory, for tests: install it with install_keychain_backend.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "secrets/keychain.hpp"

namespace qlr {

class MemoryKeychain : public KeychainBackend {
public:
    std::optional<std::string> find(const std::string& service, const std::string& account) override;
    std::expected<void, KeychainSaveFailure> save(const std::string& service, const std::string& account,
                                                  const std::string& key) override;
    void remove(const std::string& service, const std::string& account) override;

    // Puts an item in place as another application would, data as given (untrimmed).
    void put(const std::string& service, const std::string& account, std::string data);
    // The stored data of an item, for assertions.
    std::optional<std::string> data(const std::string& service, const std::string& account) const;
    size_t size() const;
    // Makes every following save fail this way (none: saves work again).
    void fail_saves(std::optional<KeychainSaveFailure> failure);

private:
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::string> items_;
    std::optional<KeychainSaveFailure> save_failure_;
};

}  // namespace qlr
