// The program's commands. Every command the page may call is listed here, once.

#include "lib/dispatch.hpp"
#include "lib/inline_commands.hpp"
#include "commands/player.hpp"

namespace qlr {

namespace {
using K = CommandKind;
constexpr Command kCommands[] = {
    {"app_platform", K::Inline, cmd_app_platform},
    {"keep_awake", K::Inline, cmd_keep_awake},
    {"take_opened", K::Inline, cmd_take_opened},
    {"resolve_library_path", K::Inline, cmd_resolve_library_path},
    {"player_port", K::Sync, cmd_player_port},
};
}  // namespace

std::span<const Command> command_table() { return kCommands; }

}  // namespace qlr
