#pragma once
// The AI chat commands: one-shot answers, model lists, streamed answers and cancellation.

#include "lib/dispatch.hpp"

namespace qlr {

Result<Answer> cmd_ai_chat_once(const Args& a, App& app);
Result<Answer> cmd_ai_list_models(const Args& a, App& app);
Result<Answer> cmd_ai_chat_stream(const Args& a, App& app);
Result<Answer> cmd_ai_cancel(const Args& a, App& app);

}  // namespace qlr
