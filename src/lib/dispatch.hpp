#pragma once
// The page's commands: one table, looked up by exact name. Inline and sync commands run on
// the calling (main) thread and must never wait on anything slow; queued ones run in arrival
// order on their lane; async ones as tasks on the runtime.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "lib/app.hpp"
#include "lib/args.hpp"

namespace qlr {

// A command's answer: JSON text (already serialized, so no thread re-reads it) or raw bytes.
struct Answer {
    bool is_bytes = false;
    // Empty for a text answer, whose JSON text is made only when asked for (json_text()).
    std::string json = "null";
    std::vector<std::uint8_t> bytes;
    // A text answer in valid UTF-8 keeps the text itself, for a transport that can hand it
    // over as it is: the page then has no JSON to read back out of a whole file, and nobody
    // escapes a whole library file into JSON that no one reads.
    bool is_text = false;
    std::string plain_text;

    // The answer as JSON text, as the JSON library writes it (not for bytes).
    std::string json_text() const;

    static Answer null() { return {}; }
    static Answer of(const nlohmann::json& v);
    static Answer of(const nlohmann::ordered_json& v);
    // A text answer; the second form takes the text over without a copy.
    static Answer text(std::string_view s);
    static Answer text(std::string&& s);
    static Answer raw(std::vector<std::uint8_t> b) { return {true, {}, std::move(b)}; }
};

// Answers one invocation, exactly once; the shell's implementation hops to the main thread.
class Responder {
public:
    virtual ~Responder() = default;
    virtual void resolve(Answer answer) = 0;
    virtual void reject(std::string text) = 0;
};

struct Invocation {
    std::string name;
    std::string args_json = "{}";  // the argument object as the page sent it
    bool bytes_payload = false;
    std::shared_ptr<Responder> reply;
    // The page sent it as a background fill: an async command then runs in the runtime's
    // background pool. Other kinds keep their thread or lane, whose order matters.
    bool background = false;
};

// SyncPass: an async command that is a round of a sync transport; it runs in the runtime's
// sync pool, where waiting minutes on a relay or a repository holds up no other command.
enum class CommandKind { Inline, Sync, Queued, Async, SyncPass };

using CommandFn = Result<Answer> (*)(const Args& args, App& app);

struct Command {
    std::string_view name;
    CommandKind kind;
    CommandFn run;
    Lane lane = Lane::Files;  // read for queued commands only
    // A queued command whose text argument of this name keys it: it waits only behind the
    // lane's commands of the same key (one file's), not behind the whole lane.
    std::string_view key_arg = {};
};

// The one list of the program's commands (src/commands/table.cpp).
std::span<const Command> command_table();
const Command* find_command(std::string_view name);

// True when the name is a command (answered now or by its task); false leaves the
// invocation unanswered for the shell, which answers "Command {} not found".
bool dispatch_command(App& app, Invocation inv);

// Runs one command to its answer on the calling thread (used by the dispatcher and by tests).
void run_command(const Command& cmd, App& app, const Invocation& inv);

}  // namespace qlr
