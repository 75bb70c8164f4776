#include "commands/ai.hpp"

#include <algorithm>
#include <map>

#include "ai/chat.hpp"
#include "ai/client.hpp"
#include "ai/stream.hpp"
#include "secrets/keychain.hpp"

namespace qlr {

namespace {
ai::KeyReader keychain_reader() {
    return [](std::string_view account) { return keychain_get(account); };
}

// Every key the keychain holds for the account, under any of the services it is read from: a
// provider that echoes its request may quote whichever one was sent.
std::vector<std::string> held_keys(std::string_view account) {
    std::vector<std::string> keys;
    if (account.empty()) return keys;
    for (const auto& service : keychain_services(account))
        if (auto key = security_find_password(service, account))
            if (std::ranges::find(keys, *key) == keys.end()) keys.push_back(std::move(*key));
    return keys;
}

std::string without_keys(std::string text, const std::vector<std::string>& keys) {
    for (const auto& k : keys) text = ai::redact(std::move(text), k);
    return text;
}

// Answers are masked as error texts are: each key becomes "***". A streamed piece may end in
// the first part of a key whose rest comes with the next piece, so the longest end of the text
// that could still begin a key is held back until the next piece (or the end) settles it.
class KeyMask {
public:
    explicit KeyMask(std::vector<std::string> keys) : keys_(std::move(keys)) {}

    std::string feed(std::string_view piece) {
        pending_ = without_keys(pending_ + std::string(piece), keys_);
        size_t hold = 0;
        for (const auto& k : keys_) hold = std::max(hold, partial_key_at_end(pending_, k));
        std::string out = pending_.substr(0, pending_.size() - hold);
        pending_.erase(0, pending_.size() - hold);
        return out;
    }
    std::string finish() { return std::exchange(pending_, {}); }

private:
    // Keys too short for redact() to touch are never held for either.
    static size_t partial_key_at_end(std::string_view text, std::string_view key) {
        if (key.size() < 8) return 0;
        for (size_t n = std::min(text.size(), key.size() - 1); n > 0; --n)
            if (text.ends_with(key.substr(0, n))) return n;
        return 0;
    }

    std::vector<std::string> keys_;
    std::string pending_;
};
}  // namespace

Result<Answer> cmd_ai_chat_once(const Args& a, App&) {
    QLR_TRY(std::string base, a.text("baseUrl"));
    QLR_TRY(std::string account, a.text("keyAccount"));
    QLR_TRY(std::string model, a.text("model"));
    QLR_TRY(std::string prompt, a.text("prompt"));
    QLR_TRY(std::string answer, ai::chat_once(base, account, model, prompt, keychain_reader()));
    return Answer::of(nlohmann::json(without_keys(std::move(answer), held_keys(account))));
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
    const auto keys = held_keys(r.account);
    // One mask per kind of text, as each is shown on its own; order of the events is kept.
    std::map<std::string, KeyMask> masks;
    auto send = [&](const std::string& kind, std::string text) {
        if (!text.empty()) channel.send(ai::ChatEvent{kind, std::move(text)}.to_json());
    };
    auto out = ai::chat_stream(r, keychain_reader(), [&](const ai::ChatEvent& e) {
        send(e.kind, masks.try_emplace(e.kind, keys).first->second.feed(e.text));
    });
    for (auto& [kind, mask] : masks) send(kind, mask.finish());
    QLR_TRY(std::string answer, std::move(out));
    return Answer::of(nlohmann::json(without_keys(std::move(answer), keys)));
}

Result<Answer> cmd_ai_cancel(const Args& a, App&) {
    QLR_TRY(std::uint64_t id, a.u64("id"));
    ai::cancel_request(id);
    return Answer::null();
}

}  // namespace qlr
