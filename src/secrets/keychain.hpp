#pragma once
// Keys and tokens in the user's keychain, one item per account. Reading falls back to the
// items of the maker's other applications; saving and deleting touch only the program's own.
// Every function here is safe to call from any thread, and none of them keeps a key in memory
// beyond the call. Keys never go into an error text or a log.

#include <array>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace qlr {

// Why a save did not happen: the keychain could not be reached at all, or it refused.
struct KeychainSaveFailure {
    enum class Kind { Unreachable, Refused };
    Kind kind = Kind::Refused;
    std::string detail;  // the keychain's own description, never the key
};

// One keychain of the system, addressed like a generic-password item: service and account.
class KeychainBackend {
public:
    virtual ~KeychainBackend() = default;
    // The item's data as stored; none when there is no item, access is refused or the
    // keychain cannot be reached.
    virtual std::optional<std::string> find(const std::string& service, const std::string& account) = 0;
    // Adds the item, or replaces the data of the one item of that service and account.
    virtual std::expected<void, KeychainSaveFailure> save(const std::string& service, const std::string& account,
                                                          const std::string& key) = 0;
    // Deletes the item; every outcome is ignored by the callers.
    virtual void remove(const std::string& service, const std::string& account) = 0;
};

// Replaces the keychain every function below uses (tests install an in-memory one);
// nullptr goes back to the platform's own (the Secret Service here, the security tool on macOS).
void install_keychain_backend(std::shared_ptr<KeychainBackend> backend);

// The services read for an account, in order: "Quillora-{}", "Pebblewick-{}", then the
// maker-wide "Harrowmint-{}" ("Harrowmint-OpenRouter" for `openrouter`).
std::array<std::string, 3> keychain_services(std::string_view account);

// One lookup: the item's data decoded as UTF-8 (invalid bytes replaced) and trimmed;
// none when nothing but white space is left.
std::optional<std::string> security_find_password(std::string_view service, std::string_view account);

// The first key found under the services of keychain_services. Never fails.
std::optional<std::string> keychain_get(std::string_view account);

// Saves the trimmed key under the program's own service; a blank key deletes it instead.
// Fails with "security add-generic-password: {}" when the keychain cannot be reached and
// "Keychain save failed: {}" when it refuses.
Result<void> keychain_set(std::string_view account, std::string_view key);

// Deletes the program's own item of the account, ignoring every outcome.
void keychain_delete(std::string_view account);

// Where a key of the account lives: the program's own or the maker's other music
// application's service ("own"), only the maker-wide one ("vel"), or nowhere ("").
enum class KeyOrigin { Own, Vel, None };
KeyOrigin key_origin(std::string_view account);
std::string_view key_origin_text(KeyOrigin origin);

// The same operations under the names the service areas use; read_secret never fails.
inline Result<std::optional<std::string>> read_secret(std::string_view account) { return keychain_get(account); }
inline Result<void> save_secret(std::string_view account, std::string_view key) { return keychain_set(account, key); }
inline void delete_secret(std::string_view account) { keychain_delete(account); }

}  // namespace qlr
