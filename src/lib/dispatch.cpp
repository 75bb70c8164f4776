#include "lib/dispatch.hpp"

#include <unordered_map>

namespace qlr {

namespace {
bool valid_utf8(std::string_view s) {
    size_t i = 0, n = s.size();
    while (i < n) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        int len = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (len == 0 || i + len > n) return false;
        for (int k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
        i += len;
    }
    return true;
}

// Large texts (a whole library file) are answered often; this is several times faster than
// the general serializer for a plain string.
std::string quote_text(std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    size_t run = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 15];
        }
    }
    out.append(s.data() + run, s.size() - run);
    out += '"';
    return out;
}
}  // namespace

Answer Answer::of(const nlohmann::json& v) {
    if (v.is_string()) {
        const auto& s = v.get_ref<const std::string&>();
        if (valid_utf8(s)) return {false, quote_text(s), {}};
    }
    return {false, v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), {}};
}
Answer Answer::of(const nlohmann::ordered_json& v) {
    return {false, v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace), {}};
}

const Command* find_command(std::string_view name) {
    static const auto index = [] {
        std::unordered_map<std::string_view, const Command*> m;
        for (const Command& c : command_table()) m.emplace(c.name, &c);
        return m;
    }();
    auto it = index.find(name);
    return it == index.end() ? nullptr : it->second;
}

void run_command(const Command& cmd, App& app, const Invocation& inv) {
    nlohmann::json payload = inv.bytes_payload ? nlohmann::json() : nlohmann::json::parse(inv.args_json, nullptr, false);
    if (payload.is_discarded()) payload = nlohmann::json::object();
    Args args(cmd.name, std::move(payload), inv.bytes_payload, &app);
    Result<Answer> out = cmd.run(args, app);
    if (out)
        inv.reply->resolve(std::move(*out));
    else
        inv.reply->reject(error_text(out.error()));
}

bool dispatch_command(App& app, Invocation inv) {
    const Command* cmd = find_command(inv.name);
    if (!cmd) return false;
    if (cmd->kind == CommandKind::Async) {
        app.spawn([cmd, &app, inv = std::move(inv)] { run_command(*cmd, app, inv); });
    } else {
        run_command(*cmd, app, inv);
    }
    return true;
}

}  // namespace qlr
