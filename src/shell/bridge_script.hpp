#pragma once
#include <string>
#include <string_view>

namespace qlr::shell {

// The page side of the IPC bridge, injected at document start into the program's own
// top-level page only. It keeps the IPC key to itself.
std::string bridge_script(std::string_view ipc_key);

// A page message: its key, the command's name, whether the argument is bytes, whether the
// page sent it as a background fill, and the argument text.
struct BridgeMessage {
    std::string key;
    std::string name;
    bool bytes = false;
    bool background = false;
    std::string args_json;
};
// A message as the page extension hands it over: "KEY\nNAME-JSON\nBYTES-FLAG", then "\nb"
// for a background fill, and the argument text apart, so a large argument is copied once.
// False when malformed.
bool parse_bridge_message(std::string_view head, std::string_view args, BridgeMessage& out);

// JavaScript that hands one channel message to the page.
std::string channel_call(unsigned long long channel_id, std::string_view message_json);

}  // namespace qlr::shell
