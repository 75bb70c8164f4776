/*
 * Turns a JSON table of command groups and permissions into a set of known commands, a set of
 * granted ones and a list of address patterns, then answers lookups against them. parse records
 * the commands of each group first and then works through the permission list, giving up on the
 * whole table at an id it cannot resolve. builtin does this once and keeps the result for the life
 * of the process. split_plugin_command yields the group and command that the lookups take.
 */
#include "shell/capabilities.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace qlr::shell {

// This stays outside the unnamed namespace, which would give it internal linkage and cut it off
// from its definition. It must end in a NUL, since parse takes it as a string_view.
extern const char* const kCapabilityTable;  // generated from config/capabilities.json

namespace {
std::string kebab(std::string_view s) {
    std::string out(s);
    std::ranges::replace(out, '_', '-');
    return out;
}
}  // namespace

Result<Capabilities> Capabilities::parse(std::string_view text) {
    auto j = nlohmann::json::parse(text, nullptr, false);
    // Text that is not JSON parses to a discarded value, which is no object, so it fails here too.
    if (!j.is_object() || !j.contains("groups") || !j["groups"].is_object()) return fail("capability table: malformed");
    Capabilities caps;
    const auto& groups = j["groups"];
    for (auto& [group, g] : groups.items())
        for (const auto& c : g.value("commands", nlohmann::json::array())) caps.known_.emplace(group, c.get<std::string>());

    // A group with no "default" list grants nothing yet still succeeds; only a group missing from
    // the table gives false.
    auto grant_default = [&](const std::string& group) {
        if (!groups.contains(group)) return false;
        for (const auto& c : groups[group].value("default", nlohmann::json::array()))
            caps.granted_.emplace(group, c.get<std::string>());
        return true;
    };
    // The comparison uses the dashed form but the set stores the name as the table writes it:
    // allow-set-title grants set_title, and granted must be asked for set_title.
    auto grant_one = [&](const std::string& group, std::string_view permission) {
        if (!groups.contains(group)) return false;
        for (const auto& c : groups[group].value("commands", nlohmann::json::array())) {
            auto name = c.get<std::string>();
            if (permission == "allow-" + kebab(name)) {
                caps.granted_.emplace(group, name);
                return true;
            }
        }
        return false;
    };

    for (const auto& p : j.value("permissions", nlohmann::json::array())) {
        std::string id = p.is_string() ? p.get<std::string>() : p.value("identifier", "");
        if (p.is_object())
            for (const auto& pattern : p.value("allow", nlohmann::json::array()))
                caps.opener_scope_.push_back(pattern.get<std::string>());
        // This must come before the prefix is dropped: "core:default" would shrink to "default",
        // which has no colon and would be refused.
        if (id == "core:default") {
            for (auto& [group, g] : groups.items())
                if (g.value("core", false)) grant_default(group);
            continue;
        }
        // "core:window:allow-set-title" becomes group "window" and permission "allow-set-title".
        // `rest` only views `id`, so `id` must stay unchanged while it is in use.
        std::string_view rest = id;
        if (rest.starts_with("core:")) rest.remove_prefix(5);
        auto colon = rest.find(':');
        if (colon == std::string_view::npos) return fail(fmt::format("capability table: bad permission {}", id));
        std::string group(rest.substr(0, colon));
        std::string_view what = rest.substr(colon + 1);
        bool ok = what == "default" ? grant_default(group) : grant_one(group, what);
        if (!ok) return fail(fmt::format("capability table: unknown permission {}", id));
    }
    return caps;
}

const Capabilities& Capabilities::builtin() {
    static const Capabilities caps = [] {
        auto parsed = parse(kCapabilityTable);
        return parsed ? std::move(*parsed) : Capabilities{};  // a broken table grants nothing
    }();
    return caps;
}

bool Capabilities::granted(std::string_view group, std::string_view command) const {
    return granted_.contains(std::pair<std::string, std::string>(group, command));
}

bool Capabilities::knows(std::string_view group, std::string_view command) const {
    return known_.contains(std::pair<std::string, std::string>(group, command));
}

bool Capabilities::url_in_opener_scope(std::string_view url) const {
    for (const auto& pattern : opener_scope_) {
        std::string_view p = pattern;
        if (p.ends_with('*') ? url.starts_with(p.substr(0, p.size() - 1)) : url == p) return true;
    }
    return false;
}

std::vector<std::string> Capabilities::permission_names(std::string_view group) const {
    std::vector<std::string> out{"default"};
    for (const auto& [g, c] : known_) {
        if (g != group) continue;
        out.push_back("allow-" + kebab(c));
        out.push_back("deny-" + kebab(c));
    }
    return out;
}

// "plugin:event|listen" gives "event" and "listen". The first bar splits, an empty half is
// refused, and on false the outputs are left as they were.
bool split_plugin_command(std::string_view name, std::string& group, std::string& command) {
    if (!name.starts_with("plugin:")) return false;
    name.remove_prefix(7);
    auto bar = name.find('|');
    if (bar == std::string_view::npos || bar == 0 || bar + 1 == name.size()) return false;
    group = std::string(name.substr(0, bar));
    command = std::string(name.substr(bar + 1));
    return true;
}

std::string not_allowed_text(std::string_view group, std::string_view command) {
    return fmt::format("{}.{} not allowed", group, command);
}

}  // namespace qlr::shell
