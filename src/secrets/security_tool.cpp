#include "secrets/security_tool.hpp"

#include <fmt/format.h>

#include "core/digest.hpp"
#include "core/fileio.hpp"
#include "core/text.hpp"
#include "secrets/child_process.hpp"

namespace qlr {

namespace {

bool plain_char(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80 ||
           std::string_view("-_.:@/+=,").find(static_cast<char>(c)) != std::string_view::npos;
}

// One word of the interactive command line. Common names go bare; others are put in double
// quotes, and a text the quotes cannot hold for certain (quotes, backslashes, control
// characters) is refused rather than risk a different command.
std::optional<std::string> word(std::string_view s) {
    if (s.empty()) return std::string("\"\"");
    bool plain = true;
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') return std::nullopt;
        if (!plain_char(c)) plain = false;
    }
    if (plain && s.front() != '-') return std::string(s);
    return fmt::format("\"{}\"", s);
}

}  // namespace

std::optional<std::string> SecurityToolKeychain::find(const std::string& service, const std::string& account) {
    auto run = run_child(tool_, {"find-generic-password", "-a", account, "-s", service, "-w"}, {});
    if (!run || run->status != 0) return std::nullopt;
    return std::move(run->out);
}

std::optional<std::string> SecurityToolKeychain::save_command(const std::string& service, const std::string& account,
                                                              const std::string& key) {
    auto a = word(account);
    auto s = word(service);
    if (!a || !s) return std::nullopt;
    // The key goes as hexadecimal data: no character of it can end or change the command.
    return fmt::format("add-generic-password -U -a {} -s {} -X {}\n", *a, *s, to_hex(key));
}

std::expected<void, KeychainSaveFailure> SecurityToolKeychain::save(const std::string& service,
                                                                    const std::string& account,
                                                                    const std::string& key) {
    auto line = save_command(service, account, key);
    if (!line)
        return std::unexpected(KeychainSaveFailure{KeychainSaveFailure::Kind::Refused,
                                                   "the account name holds characters the keychain tool cannot take"});
    // An empty prompt keeps the interactive mode from writing anything of its own.
    auto run = run_child(tool_, {"-i", "-p", ""}, *line);
    if (!run) return std::unexpected(KeychainSaveFailure{KeychainSaveFailure::Kind::Unreachable, io_error_text(run.error())});
    // The interactive mode may end with status 0 after a failed command; its error output tells.
    if (run->status != 0 || !trim_unicode(run->err).empty())
        return std::unexpected(KeychainSaveFailure{KeychainSaveFailure::Kind::Refused, std::move(run->err)});
    return {};
}

void SecurityToolKeychain::remove(const std::string& service, const std::string& account) {
    (void)run_child(tool_, {"delete-generic-password", "-a", account, "-s", service}, {});
}

}  // namespace qlr
