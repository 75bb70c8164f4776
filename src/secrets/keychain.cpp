/*
 * Looks up, saves and deletes one key per account through the installed keychain backend, creating
 * the platform's own when none is set. Lookups try the services in a fixed order and take the
 * first that holds more than white space, while saves and deletions touch only the first service.
 * The backend pointer is shared between threads; its mutex covers fetching or swapping it, not the
 * keychain call that follows.
 */
#include "secrets/keychain.hpp"

#include <mutex>

#include <fmt/format.h>

#include "core/text.hpp"

#ifdef __APPLE__
#include "secrets/security_tool.hpp"
#else
#include "secrets/libsecret_keychain.hpp"
#endif

namespace qlr {

namespace {

std::mutex g_backend_mutex;
std::shared_ptr<KeychainBackend> g_backend;  // guarded by g_backend_mutex

// A copy of the current backend, so a call runs to its end even if another is installed meanwhile.
std::shared_ptr<KeychainBackend> backend() {
    // The lock covers the creation too, so two threads making the first call share one backend.
    std::lock_guard lock(g_backend_mutex);
    if (!g_backend) {
#ifdef __APPLE__
        g_backend = std::make_shared<SecurityToolKeychain>();
#else
        g_backend = std::make_shared<LibsecretKeychain>();
#endif
    }
    return g_backend;
}

// UTF-8 with every ill-formed sequence replaced by U+FFFD.
std::string decode_lossy(std::string_view bytes) { return utf8_lossy(bytes); }

// A keychain's description could, in principle, quote what it was given; it never leaves with the key.
std::string without_key(std::string text, std::string_view key) {
    // An empty key would match at every position and the loop would never end. Stepping on by 3
    // skips the asterisks just inserted: with the key "abc", "xabcy" becomes "x***y" and the
    // search resumes at index 4.
    if (key.empty()) return text;
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 3))
        text.replace(at, key.size(), "***");
    return text;
}

std::string own_service(std::string_view account) { return fmt::format("Quillora-{}", account); }

// Keychains take texts up to their first NUL: such an account would name another item, and
// such a key would be stored cut short.
bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

}  // namespace

void install_keychain_backend(std::shared_ptr<KeychainBackend> b) {
    std::lock_guard lock(g_backend_mutex);
    g_backend = std::move(b);
}

// The positions matter to `key_origin`, which counts the first two as `Own` and the third as
// `Vel`. The first must stay the service that saves write to.
std::array<std::string, 3> keychain_services(std::string_view account) {
    return {own_service(account), fmt::format("Pebblewick-{}", account),
            account == "openrouter" ? std::string("Harrowmint-OpenRouter") : fmt::format("Harrowmint-{}", account)};
}

std::optional<std::string> security_find_password(std::string_view service, std::string_view account) {
    if (has_nul(service) || has_nul(account)) return std::nullopt;
    auto data = backend()->find(std::string(service), std::string(account));
    if (!data) return std::nullopt;
    std::string text = decode_lossy(*data);
    std::string key(trim_unicode(text));
    // A blank item counts as missing, so `keychain_get` moves on to the next service.
    if (key.empty()) return std::nullopt;
    return key;
}

std::optional<std::string> keychain_get(std::string_view account) {
    for (const auto& service : keychain_services(account))
        if (auto key = security_find_password(service, account)) return key;
    return std::nullopt;
}

Result<void> keychain_set(std::string_view account, std::string_view key) {
    if (has_nul(account)) return fail("Keychain save failed: the account name holds a NUL character");
    std::string trimmed(trim_unicode(key));
    if (has_nul(trimmed)) return fail("Keychain save failed: the key holds a NUL character");
    // This reports success whatever the deletion did. A key under either of the other two services
    // stays, and later reads will find it.
    if (trimmed.empty()) {
        keychain_delete(account);
        return {};
    }
    auto saved = backend()->save(own_service(account), std::string(account), trimmed);
    if (saved) return {};
    std::string detail(trim_unicode(decode_lossy(saved.error().detail)));
    // The search uses the trimmed key because that is the form the backend was handed.
    detail = without_key(std::move(detail), trimmed);
    if (saved.error().kind == KeychainSaveFailure::Kind::Unreachable)
        return fail(fmt::format("security add-generic-password: {}", detail));
    return fail(fmt::format("Keychain save failed: {}", detail));
}

void keychain_delete(std::string_view account) {
    if (has_nul(account)) return;
    backend()->remove(own_service(account), std::string(account));
}

KeyOrigin key_origin(std::string_view account) {
    auto services = keychain_services(account);
    if (security_find_password(services[0], account) || security_find_password(services[1], account))
        return KeyOrigin::Own;
    if (security_find_password(services[2], account)) return KeyOrigin::Vel;
    return KeyOrigin::None;
}

std::string_view key_origin_text(KeyOrigin origin) {
    switch (origin) {
        case KeyOrigin::Own: return "own";
        case KeyOrigin::Vel: return "vel";
        case KeyOrigin::None: break;
    }
    return "";
}

}  // namespace qlr
