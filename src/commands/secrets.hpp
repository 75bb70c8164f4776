#pragma once
// The page's keychain commands: it can save and clear a key and ask where keys exist,
// never read one back.

#include "lib/dispatch.hpp"

namespace qlr {

Result<Answer> cmd_secret_save(const Args& a, App& app);
Result<Answer> cmd_secret_clear(const Args& a, App& app);
Result<Answer> cmd_secrets_status(const Args& a, App& app);

}  // namespace qlr
