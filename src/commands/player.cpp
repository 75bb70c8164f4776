/*
 * Starts the player server on request and from a start-up hook, both through the same call.
 */
#include "commands/player.hpp"

#include "embed/player_server.hpp"
#include "lib/startup_hooks.hpp"

namespace qlr {

Result<Answer> cmd_player_port(const Args&, App&) {
    QLR_TRY(std::uint16_t port, embed::start_player_server());
    return Answer::of(nlohmann::json(port));
}

void register_player_server() {
    // The result is dropped on purpose, port and error alike.
    add_startup_hook([] { (void)embed::start_player_server(); });
}

}  // namespace qlr
