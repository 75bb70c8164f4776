#pragma once
// Streamed chat: the provider's server-sent events become answer and reasoning pieces
// on the page's channel while the answer is written; `ai_cancel` stops a stream by id.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ai/client.hpp"

namespace qlr::ai {

struct ChatEvent {
    std::string kind;  // "delta" or "reasoning"
    std::string text;
    nlohmann::ordered_json to_json() const { return {{"kind", kind}, {"text", text}}; }
    bool operator==(const ChatEvent&) const = default;
};
using EventSink = std::function<void(const ChatEvent&)>;

// The process-wide set of cancelled request ids.
void cancel_request(std::uint64_t id);
void forget_request(std::uint64_t id);
// True (and the id removed) when the id was marked.
bool take_cancelled(std::uint64_t id);
bool is_cancel_marked(std::uint64_t id);

// Cuts a body into lines as bytes and reads the "data:" lines; a character whose bytes
// arrive in two pieces is therefore read whole.
class SseReader {
public:
    enum class State { Reading, Done, Failed };

    State feed(std::string_view piece, const EventSink& emit);
    State state() const { return state_; }
    // The stream's own error ("LLM: {}") once Failed.
    const std::optional<AppError>& error() const { return error_; }
    const std::string& answer() const { return answer_; }
    const std::string& reasoning() const { return reasoning_; }
    // The command's answer once the body ended or "[DONE]" came.
    Result<std::string> finish() const;

private:
    void handle_line(std::string_view raw, const EventSink& emit);

    State state_ = State::Reading;
    std::string pending_;
    std::string answer_;
    std::string reasoning_;
    std::optional<AppError> error_;
};

struct StreamRequest {
    std::uint64_t id = 0;
    std::string base;
    std::string account;
    std::string model;
    std::string prompt;
    nlohmann::json history = nlohmann::json::array();
};

// The messages of a streamed request: accepted history entries, then the prompt.
nlohmann::json stream_messages(const nlohmann::json& history, std::string_view prompt);

// Runs one streamed chat to its final text; events reach `emit` in order, all before the answer.
Result<std::string> chat_stream(const StreamRequest& req, const KeyReader& keys, const EventSink& emit);

}  // namespace qlr::ai
