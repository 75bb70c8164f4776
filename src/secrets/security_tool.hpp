#pragma once
// The macOS keychain through its command-line tool. Lookups and deletions pass the account
// and service as arguments of their own; a save runs the tool's interactive mode and hands it
// the command on standard input, so the key never appears on a command line.

#include <string>

#include "secrets/keychain.hpp"

namespace qlr {

class SecurityToolKeychain : public KeychainBackend {
public:
    explicit SecurityToolKeychain(std::string tool = "/usr/bin/security") : tool_(std::move(tool)) {}

    std::optional<std::string> find(const std::string& service, const std::string& account) override;
    std::expected<void, KeychainSaveFailure> save(const std::string& service, const std::string& account,
                                                  const std::string& key) override;
    void remove(const std::string& service, const std::string& account) override;

    // The line a save feeds the tool, ending in a line break; none when the account or
    // service holds a character that the tool's command line cannot carry unambiguously.
    static std::optional<std::string> save_command(const std::string& service, const std::string& account,
                                                   const std::string& key);

private:
    std::string tool_;
};

}  // namespace qlr
