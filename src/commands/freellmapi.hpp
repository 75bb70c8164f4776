#pragma once
// The local AI gateway's commands: connect, status, key import and install.

#include "lib/dispatch.hpp"

namespace qlr {

Result<Answer> cmd_fla_connect(const Args& a, App& app);
Result<Answer> cmd_fla_status(const Args& a, App& app);
Result<Answer> cmd_fla_import(const Args& a, App& app);
Result<Answer> cmd_fla_install(const Args& a, App& app);

}  // namespace qlr
