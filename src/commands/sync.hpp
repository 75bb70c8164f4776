#pragma once
// The sync store commands: read the merged dataset, write changes, poll the change
// signature, carry the logs to a new sync folder.

#include <vector>

#include <nlohmann/json.hpp>

#include "cindral/app.hpp"
#include "lib/dispatch.hpp"

namespace qlr {

// The `ops` of libsync_write, each an object {r, f, v} or a list [r, f, v]; the error
// is the reason part of the argument error.
std::expected<std::vector<cindral::Op>, std::string> parse_ops(const nlohmann::json& ops);

Result<Answer> cmd_libsync_read(const Args& a, App& app);
Result<Answer> cmd_libsync_write(const Args& a, App& app);
Result<Answer> cmd_libsync_sig(const Args& a, App& app);
Result<Answer> cmd_libsync_adopt(const Args& a, App& app);

}  // namespace qlr
