#pragma once
// `translate_text`: the page's translation API services.

#include "lib/dispatch.hpp"

namespace qlr {

Result<Answer> cmd_translate_text(const Args& a, App& app);

}  // namespace qlr
