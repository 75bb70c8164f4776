/*
 * Looks a command up by name, reads its arguments and runs it on the thread or lane its kind calls
 * for, then sends the result to the invocation's responder. Every kind ends in answer(), which
 * resolves or rejects once. Keyed commands split the work: arguments are read on the shared lane,
 * and the command runs on the lane of its key. Tasks hold the App by reference, so it must outlive
 * them.
 */
#include "lib/dispatch.hpp"

#include "lib/args_json.hpp"
#include "core/text.hpp"

#include <simdjson.h>

#include <unordered_map>

namespace qlr {

Answer Answer::of(const nlohmann::json& v) {
    if (v.is_string()) return text(v.get_ref<const std::string&>());
    // The replace handler writes U+FFFD for invalid UTF-8, where the default handler would throw.
    return {false, v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), {}};
}
Answer Answer::text(std::string_view s) { return text(std::string(s)); }

Answer Answer::text(std::string&& s) {
    // Text that is not UTF-8 keeps the JSON library's replacement characters.
    if (!simdjson::validate_utf8(s.data(), s.size()))
        return {false, nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), {}};
    Answer a;
    // The member starts as "null", which must not stay behind in a text answer.
    a.json.clear();
    a.is_text = true;
    a.plain_text = std::move(s);
    return a;
}

std::string Answer::json_text() const {
    if (!is_text) return json;
    // Valid UTF-8, written in one escaping pass; room for the quotes and some escapes.
    std::string out;
    // For 800 bytes this reserves 902: the text, 100 for escapes and 2 for the quotes. More
    // escapes only cost a reallocation.
    out.reserve(plain_text.size() + plain_text.size() / 8 + 2);
    write_json_string(out, plain_text);
    return out;
}
Answer Answer::of(const nlohmann::ordered_json& v) {
    return {false, v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace), {}};
}

const Command* find_command(std::string_view name) {
    // Built on the first call, which the language makes thread-safe, and only read afterwards. If
    // a name stood twice in the table, emplace would keep the first entry.
    static const auto index = [] {
        std::unordered_map<std::string_view, const Command*> m;
        for (const Command& c : command_table()) m.emplace(c.name, &c);
        return m;
    }();
    auto it = index.find(name);
    return it == index.end() ? nullptr : it->second;
}

namespace {

Args read_args(const Command& cmd, App& app, const Invocation& inv) {
    nlohmann::json payload = inv.bytes_payload ? nlohmann::json() : parse_args_json(inv.args_json);
    // Refused text becomes an empty object, so the command still runs and the page still gets an
    // answer. A bytes payload skips parsing and stays null.
    if (payload.is_discarded()) payload = nlohmann::json::object();
    return Args(cmd.name, std::move(payload), inv.bytes_payload, &app);
}

void answer(const Command& cmd, App& app, const Invocation& inv, const Args& args) {
    Result<Answer> out = cmd.run(args, app);
    if (out)
        inv.reply->resolve(std::move(*out));
    else
        inv.reply->reject(error_text(out.error()));
}

}  // namespace

void run_command(const Command& cmd, App& app, const Invocation& inv) { answer(cmd, app, inv, read_args(cmd, app, inv)); }

bool dispatch_command(App& app, Invocation inv) {
    const Command* cmd = find_command(inv.name);
    if (!cmd) return false;
    switch (cmd->kind) {
        case CommandKind::Async: {
            // Copied out first, because the capture below moves inv away.
            const bool background = inv.background;
            auto task = [cmd, &app, inv = std::move(inv)] { run_command(*cmd, app, inv); };
            if (background)
                app.spawn_background(std::move(task));
            else
                app.spawn(std::move(task));
            break;
        }
        case CommandKind::SyncPass:
            app.spawn_sync([cmd, &app, inv = std::move(inv)] { run_command(*cmd, app, inv); });
            break;
        case CommandKind::Queued:
            if (cmd->key_arg.empty()) {
                app.queue(cmd->lane, [cmd, &app, inv = std::move(inv)] { run_command(*cmd, app, inv); });
                break;
            }
            // The lane reads the arguments in arrival order and hands the command on to the
            // lane of its key, which keeps that order for the commands of one key.
            app.queue(cmd->lane, [cmd, &app, inv = std::move(inv)]() mutable {
                // Read before inv moves into the inner task, and passed along with it so that the
                // text is parsed only once. The outer lambda is mutable to allow that move.
                Args args = read_args(*cmd, app, inv);
                auto key = args.text(cmd->key_arg);
                // Commands whose key argument cannot be read share the empty key. They still run,
                // and report their own error if they need that argument.
                app.queue_keyed(cmd->lane, key ? std::move(*key) : std::string(),
                                [cmd, &app, inv = std::move(inv), args = std::move(args)] { answer(*cmd, app, inv, args); });
            });
            break;
        case CommandKind::Inline:
        case CommandKind::Sync:
            run_command(*cmd, app, inv);
            break;
    }
    // Means the command was accepted: a queued or async one may not have run yet.
    return true;
}

}  // namespace qlr
