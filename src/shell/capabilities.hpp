#pragma once
// Which of the shell's own commands the page may call, resolved once from the capability
// table carried in the program, and the address scope of the opener.

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace qlr::shell {

class Capabilities {
public:
    static Result<Capabilities> parse(std::string_view json);
    // The table built into the program (config/capabilities.json).
    static const Capabilities& builtin();

    bool granted(std::string_view group, std::string_view command) const;
    bool knows(std::string_view group, std::string_view command) const;
    // The opener's URL patterns ("https://*"): a trailing "*" matches any rest.
    bool url_in_opener_scope(std::string_view url) const;
    // Every permission a group offers: "allow-x" and "deny-x" per command, and "default".
    std::vector<std::string> permission_names(std::string_view group) const;

private:
    std::set<std::pair<std::string, std::string>, std::less<>> known_;
    std::set<std::pair<std::string, std::string>, std::less<>> granted_;
    std::vector<std::string> opener_scope_;
};

// "plugin:group|command" split into its parts; false for any other shape.
bool split_plugin_command(std::string_view name, std::string& group, std::string& command);

// The shell's refusal of a command the table does not grant.
std::string not_allowed_text(std::string_view group, std::string_view command);

}  // namespace qlr::shell
