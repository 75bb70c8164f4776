#pragma once
// Typed readers of a command's arguments, with the page's exact error frames.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "lib/app.hpp"

namespace qlr {

// A channel to the page for streamed events of one invocation.
class Channel {
public:
    Channel() = default;
    Channel(App* app, std::uint64_t id) : app_(app), id_(id) {}
    std::uint64_t id() const { return id_; }
    void send(const nlohmann::json& message) const;
    void send(const nlohmann::ordered_json& message) const;

private:
    App* app_ = nullptr;
    std::uint64_t id_ = 0;
};

class Args {
public:
    // `payload` is the invocation's argument object; `bytes` marks a raw-bytes payload.
    Args(std::string_view command, nlohmann::json payload, bool bytes = false, App* app = nullptr)
        : command_(command), payload_(std::move(payload)), bytes_(bytes), app_(app) {}

    std::string_view command() const { return command_; }

    Result<std::string> text(std::string_view key) const;
    // The same text without a copy; valid while these arguments live.
    Result<std::string_view> text_view(std::string_view key) const;
    Result<bool> boolean(std::string_view key) const;
    Result<std::uint32_t> u32(std::string_view key) const;
    Result<std::uint64_t> u64(std::string_view key) const;
    Result<std::optional<std::string>> opt_text(std::string_view key) const;
    // Missing or null: false.
    Result<bool> opt_boolean(std::string_view key) const;
    Result<std::optional<nlohmann::json>> opt_array(std::string_view key) const;
    Result<std::vector<std::string>> texts(std::string_view key) const;
    Result<Channel> channel(std::string_view key) const;
    // Any JSON value that must be present; its shape is the command's business.
    Result<nlohmann::json> value(std::string_view key) const;

private:
    Result<const nlohmann::json*> present(std::string_view key) const;
    AppError invalid(std::string_view key, std::string_view why) const;
    template <class T>
    Result<T> unsigned_int(std::string_view key, std::string_view type) const;

    std::string_view command_;
    nlohmann::json payload_;
    bool bytes_ = false;
    App* app_ = nullptr;
};

// How a value looks in a type-mismatch description: "string \"12\"", "floating point `1.5`".
std::string describe_json_value(const nlohmann::json& v);

}  // namespace qlr
