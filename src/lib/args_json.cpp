#include "lib/args_json.hpp"

#include <simdjson.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace qlr {
namespace {

nlohmann::json to_json(simdjson::dom::element e) {
    using T = simdjson::dom::element_type;
    switch (e.type()) {
        case T::OBJECT: {
            auto out = nlohmann::json::object();
            // Assigning in order keeps the last of repeated keys, as nlohmann's reader does.
            for (auto field : simdjson::dom::object(e)) out[std::string(field.key)] = to_json(field.value);
            return out;
        }
        case T::ARRAY: {
            auto out = nlohmann::json::array();
            for (auto item : simdjson::dom::array(e)) out.push_back(to_json(item));
            return out;
        }
        case T::STRING: return std::string(std::string_view(e));
        case T::INT64: {
            // nlohmann keeps integers without a sign as unsigned.
            std::int64_t v = int64_t(e);
            return v < 0 ? nlohmann::json(v) : nlohmann::json(static_cast<std::uint64_t>(v));
        }
        case T::UINT64: return std::uint64_t(e);
        case T::DOUBLE: return double(e);
        case T::BOOL: return bool(e);
        case T::NULL_VALUE: return nullptr;
    }
    return nullptr;
}

// "-0" is the one number the two readers give different kinds (signed against unsigned
// zero); a text where a number may start with it takes nlohmann's reader.
bool may_hold_minus_zero(std::string_view s) {
    for (size_t i = s.find("-0"); i != std::string_view::npos; i = s.find("-0", i + 1)) {
        if (i == 0) return true;
        switch (s[i - 1]) {
            case ':': case '[': case ',': case ' ': case '\t': case '\n': case '\r': return true;
            default: break;
        }
    }
    return false;
}

// Readers keep their buffers between calls, so that a library-sized argument read again soon
// meets pages already in place. Between calls they wait here, where a quiet program can let go
// of the large ones (release_large_readers).
constexpr size_t kKeptCapacity = 1 << 20;
std::mutex g_readers_mutex;
std::vector<std::unique_ptr<simdjson::dom::parser>> g_readers;

class Reader {
public:
    Reader() {
        std::lock_guard lock(g_readers_mutex);
        if (!g_readers.empty()) {
            parser_ = std::move(g_readers.back());
            g_readers.pop_back();
        }
        if (!parser_) parser_ = std::make_unique<simdjson::dom::parser>();
    }
    ~Reader() {
        std::lock_guard lock(g_readers_mutex);
        g_readers.push_back(std::move(parser_));
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    simdjson::dom::parser& operator*() { return *parser_; }

private:
    std::unique_ptr<simdjson::dom::parser> parser_;
};

}  // namespace

void release_large_readers() {
    std::lock_guard lock(g_readers_mutex);
    std::erase_if(g_readers, [](const auto& p) { return p->capacity() > kKeptCapacity; });
}

nlohmann::json parse_args_json_plain(const std::string& text) { return nlohmann::json::parse(text, nullptr, false); }

nlohmann::json parse_args_json(const std::string& text) {
    // What the page sends for a call without arguments: no reader to take out and put back.
    if (text == "{}") return nlohmann::json::object();
    if (!may_hold_minus_zero(text)) {
        Reader parser;
        simdjson::dom::element root;
        // Every text simdjson refuses (big integers, deep nesting, bad escapes, bad UTF-8,
        // trailing bytes) is left to nlohmann, so its verdict and values stand.
        if ((*parser).parse(text).get(root) == simdjson::SUCCESS) return to_json(root);
    }
    return parse_args_json_plain(text);
}

}  // namespace qlr
