#include "sync/read_since.hpp"

#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <unordered_map>

#include <fmt/format.h>

#include "core/digest.hpp"

namespace qlr::sync {

namespace {

using Digest = std::array<char, 32>;

struct IdHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using Rows = std::unordered_map<std::string, Digest, IdHash, std::equal_to<>>;

struct Kept {
    std::string token;
    Rows rows;
};

std::mutex kept_mutex;
std::map<std::string, Kept, std::less<>> kept;  // by dataset folder

// Tokens of one process never repeat, nor those of two processes.
std::string next_token() {
    static const std::uint64_t run = std::random_device{}() * 0x100000000ull + std::random_device{}();
    static std::atomic<std::uint64_t> count{0};
    return fmt::format("{:016x}-{}", run, ++count);
}

Digest digest_of(std::string_view text) {
    const std::string raw = sha256(text);
    Digest d{};
    std::memcpy(d.data(), raw.data(), d.size());
    return d;
}

void append_json_text(std::string& out, std::string_view text) { out += cindral::json_quote(text); }

}  // namespace

std::string read_answer_since(const cindral::ReadResult& result, std::string_view since) {
    std::lock_guard lock(kept_mutex);
    // One dataset is read this way; a few folders (a changed sync root) are kept at most.
    if (kept.size() > 4 && !kept.contains(result.dir)) kept.clear();
    Kept& k = kept[result.dir];
    const bool changes = !since.empty() && since == k.token;
    Rows rows;
    rows.reserve(result.records.size());
    std::string records = "{";
    bool first = true;
    const auto add = [&](std::string_view id_json, std::string_view value) {
        if (!first) records += ',';
        first = false;
        records += id_json;
        records += ':';
        records += value;
    };
    result.records.each_row([&](std::string_view id, std::string_view id_json, std::string_view fields_json) {
        const Digest d = digest_of(fields_json);
        if (!changes) {
            add(id_json, fields_json);
        } else {
            auto it = k.rows.find(id);
            if (it == k.rows.end() || it->second != d) add(id_json, fields_json);
        }
        rows.emplace(id, d);
    });
    if (changes) {
        for (const auto& [id, _] : k.rows) {
            if (rows.contains(id)) continue;
            std::string id_json;
            append_json_text(id_json, id);
            add(id_json, "null");
        }
    }
    records += '}';
    k.token = next_token();
    k.rows = std::move(rows);
    std::string more = ",\"base\":";
    append_json_text(more, changes ? since : std::string_view{});
    more += ",\"token\":";
    append_json_text(more, k.token);
    return cindral::read_result_text(result, records, more);
}

void forget_kept_reads() {
    std::lock_guard lock(kept_mutex);
    kept.clear();
}

}  // namespace qlr::sync
