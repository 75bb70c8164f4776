/*
 * Keeps items in a map keyed by service and account together, so one account under two services
 * makes two items. One mutex guards both the map and the failure that saves are told to report.
 */
#include "secrets/memory_keychain.hpp"

namespace qlr {

std::optional<std::string> MemoryKeychain::find(const std::string& service, const std::string& account) {
    // No lock here: `data` takes the mutex, which must not be locked twice by one thread.
    return data(service, account);
}

std::expected<void, KeychainSaveFailure> MemoryKeychain::save(const std::string& service, const std::string& account,
                                                              const std::string& key) {
    std::lock_guard lock(mutex_);
    // The failure is copied and stays set, so later saves fail too, and the stored item is left
    // unchanged.
    if (save_failure_) return std::unexpected(*save_failure_);
    items_[{service, account}] = key;
    return {};
}

void MemoryKeychain::remove(const std::string& service, const std::string& account) {
    std::lock_guard lock(mutex_);
    items_.erase({service, account});
}

void MemoryKeychain::put(const std::string& service, const std::string& account, std::string data) {
    std::lock_guard lock(mutex_);
    items_[{service, account}] = std::move(data);
}

std::optional<std::string> MemoryKeychain::data(const std::string& service, const std::string& account) const {
    std::lock_guard lock(mutex_);
    auto it = items_.find({service, account});
    if (it == items_.end()) return std::nullopt;
    return it->second;
}

size_t MemoryKeychain::size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

void MemoryKeychain::fail_saves(std::optional<KeychainSaveFailure> failure) {
    std::lock_guard lock(mutex_);
    save_failure_ = std::move(failure);
}

}  // namespace qlr
