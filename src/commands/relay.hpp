#pragma once
// The relay commands: the relay round, the connection check, and the two inline commands
// that start and stop the live stream.

#include <atomic>
#include <cstdint>

#include "lib/dispatch.hpp"

namespace qlr {

// The generation of the relay's live stream: each start or stop advances it, and a
// running stream task ends once it no longer holds the value its start produced.
extern std::atomic<std::uint64_t> STREAM_GEN;

Result<Answer> cmd_relay_round(const Args& a, App& app);
Result<Answer> cmd_relay_check(const Args& a, App& app);
Result<Answer> cmd_relay_stream_start(const Args& a, App& app);
Result<Answer> cmd_relay_stream_stop(const Args& a, App& app);

}  // namespace qlr
