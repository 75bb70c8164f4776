#pragma once
// The GitHub commands: the folder sync round and the repository commands.

#include "lib/dispatch.hpp"

namespace qlr {

Result<Answer> cmd_libsync_gh(const Args& a, App& app);
Result<Answer> cmd_gh_repo_info(const Args& a, App& app);
Result<Answer> cmd_gh_get_file(const Args& a, App& app);
Result<Answer> cmd_gh_put_file(const Args& a, App& app);

}  // namespace qlr
