#pragma once
// The player page's loopback server as the page and the start-up see it.

#include "lib/dispatch.hpp"

namespace qlr {

// `player_port`: starts the server if it is not running and answers its port.
Result<Answer> cmd_player_port(const Args& args, App& app);

// Has the setup hook start the server; a failure there is left for `player_port` to report.
void register_player_server();

}  // namespace qlr
