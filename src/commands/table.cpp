// The program's commands. Every command the page may call is listed here, once.

#include "lib/dispatch.hpp"
#include "lib/inline_commands.hpp"
#include "commands/secrets.hpp"
#include "commands/stores.hpp"
#include "commands/player.hpp"

namespace qlr {

namespace {
using K = CommandKind;
constexpr Command kCommands[] = {
    {"app_platform", K::Inline, cmd_app_platform},
    {"keep_awake", K::Inline, cmd_keep_awake},
    {"take_opened", K::Inline, cmd_take_opened},
    {"resolve_library_path", K::Inline, cmd_resolve_library_path},
    {"store_read", K::Sync, cmd_store_read},
    {"store_write", K::Sync, cmd_store_write},
    {"store_delete", K::Sync, cmd_store_delete},
    {"file_stat", K::Sync, cmd_file_stat},
    {"file_read", K::Sync, cmd_file_read},
    {"file_write", K::Sync, cmd_file_write},
    {"vel_settings", K::Sync, cmd_vel_settings},
    {"secret_save", K::Sync, cmd_secret_save},
    {"secret_clear", K::Sync, cmd_secret_clear},
    {"secrets_status", K::Sync, cmd_secrets_status},
    {"player_port", K::Sync, cmd_player_port},
};
}  // namespace

std::span<const Command> command_table() { return kCommands; }

}  // namespace qlr
