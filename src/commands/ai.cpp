#include "commands/ai.hpp"

#include "ai/chat.hpp"
#include "ai/stream.hpp"
#include "secrets/keychain.hpp"

namespace qlr {

namespace {
ai::KeyReader keychain_reader() {
    return [](std::string_view account) { return keychain_get(account); };
}
}  // namespace

Result<Answer> cmd_ai_chat_once(const Args& a, App&) {
    QLR_TRY(std::string base, a.text("baseUrl"));
    QLR_TRY(std::string account, a.text("keyAccount"));
    QLR_TRY(std::string model, a.text("model"));
    QLR_TRY(std::string prompt, a.text("prompt"));
    QLR_TRY(std::string answer, ai::chat_once(base, account, model, prompt, keychain_reader()));
    return Answer::of(nlohmann::json(answer));
}

Result<Answer> cmd_ai_list_models(const Args& a, App&) {
    QLR_TRY(std::string base, a.text("baseUrl"));
    QLR_TRY(std::string account, a.text("keyAccount"));
    QLR_TRY(std::vector<std::string> ids, ai::list_models(base, account, keychain_reader()));
    return Answer::of(nlohmann::json(ids));
}

Result<Answer> cmd_ai_chat_stream(const Args& a, App&) {
    ai::StreamRequest r;
    QLR_TRY(r.id, a.u64("id"));
    QLR_TRY(r.base, a.text("baseUrl"));
    QLR_TRY(r.account, a.text("keyAccount"));
    QLR_TRY(r.model, a.text("model"));
    QLR_TRY(r.prompt, a.text("prompt"));
    QLR_TRY(std::optional<nlohmann::json> history, a.opt_array("history"));
    QLR_TRY(Channel channel, a.channel("onEvent"));
    if (history) r.history = std::move(*history);
    QLR_TRY(std::string answer,
            ai::chat_stream(r, keychain_reader(), [&](const ai::ChatEvent& e) { channel.send(e.to_json()); }));
    return Answer::of(nlohmann::json(answer));
}

Result<Answer> cmd_ai_cancel(const Args& a, App&) {
    QLR_TRY(std::uint64_t id, a.u64("id"));
    ai::cancel_request(id);
    return Answer::null();
}

}  // namespace qlr
