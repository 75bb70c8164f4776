/*
 * Reads typed values out of a command's JSON arguments and sends messages back to the page over
 * channels. The readers find their value through present, which also makes the error for a missing
 * key, and then check its type; a mismatch is worded with describe_json_value and framed by
 * invalid. The optional readers first look for a missing or null key and answer without an error.
 * Pointers and views handed out lead into payload_, so they must not outlive the Args object.
 */
#include "lib/args.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace qlr {

// Writes compact one-line JSON. The replace handler swaps invalid UTF-8 for the replacement
// character, where the default handler would throw. A channel without an app drops the message.
void Channel::send(const nlohmann::json& message) const {
    if (app_) app_->send_to_channel(id_, message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}
// A separate overload so that the message keeps its keys in insertion order.
void Channel::send(const nlohmann::ordered_json& message) const {
    if (app_)
        app_->send_to_channel(id_, message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

std::string describe_json_value(const nlohmann::json& v) {
    using T = nlohmann::json::value_t;
    switch (v.type()) {
        case T::null: return "null";
        case T::boolean: return fmt::format("boolean `{}`", v.get<bool>());
        case T::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
        case T::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
        // dump keeps the fraction of a whole number, so 3.0 does not read like an integer.
        case T::number_float: return fmt::format("floating point `{}`", v.dump());
        // dump adds the quotes and escapes.
        case T::string: return fmt::format("string {}", v.dump());
        case T::array: return "sequence";
        case T::object: return "map";
        default: return "unknown value";
    }
}

AppError Args::invalid(std::string_view key, std::string_view why) const {
    return AppError::message(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, why));
}

// A null value counts as present, so a required string given as null fails with a type error
// rather than as missing. A bytes payload has no keys, so every lookup in it fails.
Result<const nlohmann::json*> Args::present(std::string_view key) const {
    if (bytes_)
        return std::unexpected(invalid(
            key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                             command_, key)));
    if (payload_.is_object()) {
        if (auto it = payload_.find(key); it != payload_.end()) return &*it;
    }
    return std::unexpected(invalid(key, fmt::format("command {} missing required key {}", command_, key)));
}

Result<std::string_view> Args::text_view(std::string_view key) const {
    QLR_TRY(const nlohmann::json* v, present(key));
    if (!v->is_string())
        return std::unexpected(invalid(key, fmt::format("invalid type: {}, expected a string", describe_json_value(*v))));
    return std::string_view(v->get_ref<const std::string&>());
}

Result<std::string> Args::text(std::string_view key) const {
    QLR_TRY(std::string_view v, text_view(key));
    return std::string(v);
}

Result<bool> Args::boolean(std::string_view key) const {
    QLR_TRY(const nlohmann::json* v, present(key));
    if (!v->is_boolean())
        return std::unexpected(invalid(key, fmt::format("invalid type: {}, expected a boolean", describe_json_value(*v))));
    return v->get<bool>();
}

template <class T>
Result<T> Args::unsigned_int(std::string_view key, std::string_view type) const {
    QLR_TRY(const nlohmann::json* v, present(key));
    auto mismatch = [&](std::string_view kind) {
        return std::unexpected(invalid(key, fmt::format("{}: {}, expected {}", kind, describe_json_value(*v), type)));
    };
    if (v->is_number_unsigned()) {
        auto n = v->get<std::uint64_t>();
        if (n > std::numeric_limits<T>::max()) return mismatch("invalid value");
        return static_cast<T>(n);
    }
    // This test is also true for unsigned numbers, so the unsigned branch has to come first.
    if (v->is_number_integer()) return mismatch("invalid value");  // negative
    if (v->is_number_float()) {
        // A whole number written with a fraction part (3.0) is still whole; 1.5 is not.
        double d = v->get<double>();
        // Infinity equals its own floor, so it needs the separate finite check; NaN already fails
        // the comparison.
        if (std::floor(d) != d || !std::isfinite(d)) return mismatch("invalid type");
        if (d < 0 || d > static_cast<double>(std::numeric_limits<T>::max())) return mismatch("invalid value");
        return static_cast<T>(d);
    }
    return mismatch("invalid type");
}

Result<std::uint32_t> Args::u32(std::string_view key) const { return unsigned_int<std::uint32_t>(key, "u32"); }
Result<std::uint64_t> Args::u64(std::string_view key) const { return unsigned_int<std::uint64_t>(key, "u64"); }

// Only a missing or null key gives none. A value of another type is still an error, and a bytes
// payload goes on to text so that it gets the usual bytes message.
Result<std::optional<std::string>> Args::opt_text(std::string_view key) const {
    if (!bytes_ && (!payload_.is_object() || !payload_.contains(key) || payload_.at(key).is_null()))
        return std::optional<std::string>{};
    QLR_TRY(std::string s, text(key));
    return std::optional<std::string>(std::move(s));
}

// Forgives absence but not a wrong type: the text "true" is an error, not false.
Result<bool> Args::opt_boolean(std::string_view key) const {
    if (!bytes_ && (!payload_.is_object() || !payload_.contains(key) || payload_.at(key).is_null())) return false;
    return boolean(key);
}

// An empty array comes back as a value, distinct from none. The elements are copied unchecked, so
// the command must check them.
Result<std::optional<nlohmann::json>> Args::opt_array(std::string_view key) const {
    if (!bytes_ && (!payload_.is_object() || !payload_.contains(key) || payload_.at(key).is_null()))
        return std::optional<nlohmann::json>{};
    QLR_TRY(const nlohmann::json* v, present(key));
    if (!v->is_array())
        return std::unexpected(invalid(key, fmt::format("invalid type: {}, expected a sequence", describe_json_value(*v))));
    return std::optional<nlohmann::json>(*v);
}

// One element that is not a string fails the whole list, and the error describes that element.
Result<std::vector<std::string>> Args::texts(std::string_view key) const {
    QLR_TRY(const nlohmann::json* v, present(key));
    if (!v->is_array())
        return std::unexpected(invalid(key, fmt::format("invalid type: {}, expected a sequence", describe_json_value(*v))));
    std::vector<std::string> out;
    out.reserve(v->size());
    for (const auto& item : *v) {
        if (!item.is_string())
            return std::unexpected(
                invalid(key, fmt::format("invalid type: {}, expected a string", describe_json_value(item))));
        out.push_back(item.get<std::string>());
    }
    return out;
}

Result<Channel> Args::channel(std::string_view key) const {
    QLR_TRY(const nlohmann::json* v, present(key));
    // The page's bridge sends a channel as {"__qlrChannel": id}.
    if (v->is_object()) {
        // An object without an unsigned id falls through to the error below, described as a map.
        if (auto it = v->find("__qlrChannel"); it != v->end() && it->is_number_unsigned())
            return Channel(app_, it->get<std::uint64_t>());
    }
    return std::unexpected(invalid(key, fmt::format("invalid type: {}, expected a channel", describe_json_value(*v))));
}

// Returns a copy, which may outlive the arguments. An explicit null is accepted as a value.
Result<nlohmann::json> Args::value(std::string_view key) const {
    QLR_TRY(const nlohmann::json* v, present(key));
    return *v;
}

}  // namespace qlr
