#pragma once
// The Secret Service (GNOME Keyring, KWallet) through libsecret: items carry the attributes
// `service` and `account` like the generic-password items of a macOS keychain, and live in
// the default collection (the login keyring).

#include "secrets/keychain.hpp"

namespace qlr {

class LibsecretKeychain : public KeychainBackend {
public:
    std::optional<std::string> find(const std::string& service, const std::string& account) override;
    std::expected<void, KeychainSaveFailure> save(const std::string& service, const std::string& account,
                                                  const std::string& key) override;
    void remove(const std::string& service, const std::string& account) override;
};

}  // namespace qlr
