#include "sync/read_since.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

namespace qlr::sync {

namespace {

struct IdHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// A read as kept for the next: each record's fields text, all in one buffer. The texts
// themselves and not digests of them, so no two different records can ever look alike.
struct Kept {
    std::string token;
    std::string texts;
    std::unordered_map<std::string, std::pair<std::size_t, std::size_t>, IdHash, std::equal_to<>> rows;
    std::unordered_set<std::string, IdHash, std::equal_to<>> gone;

    std::string_view text_of(const std::pair<std::size_t, std::size_t>& at) const {
        return std::string_view(texts).substr(at.first, at.second);
    }
};

std::mutex kept_mutex;
std::map<std::string, Kept, std::less<>> kept;  // by dataset folder

// Tokens of one process never repeat, nor those of two processes.
std::string next_token() {
    static const std::uint64_t run = std::random_device{}() * 0x100000000ull + std::random_device{}();
    static std::atomic<std::uint64_t> count{0};
    return fmt::format("{:016x}-{}", run, ++count);
}

}  // namespace

std::string read_answer_since(const cindral::ReadResult& result, std::string_view since) {
    std::lock_guard lock(kept_mutex);
    // One dataset is read this way; a few folders (a changed sync root) are kept at most.
    if (kept.size() > 4 && !kept.contains(result.dir)) kept.clear();
    Kept& k = kept[result.dir];
    const bool changes = !since.empty() && since == k.token;
    Kept next;
    next.texts.reserve(k.texts.size());
    next.rows.reserve(result.records.size());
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
        if (!changes) {
            add(id_json, fields_json);
        } else {
            auto it = k.rows.find(id);
            if (it == k.rows.end() || k.text_of(it->second) != fields_json) add(id_json, fields_json);
        }
        next.rows.emplace(id, std::pair{next.texts.size(), fields_json.size()});
        next.texts += fields_json;
    });
    if (changes) {
        for (const auto& [id, _] : k.rows) {
            if (next.rows.contains(id)) continue;
            add(cindral::json_quote(id), "null");
        }
    }
    records += '}';
    // Tombstones as records are: only those new since the named read.
    cindral::ReadResult answered = result;
    if (changes) {
        answered.gone.clear();
        for (const auto& id : result.gone)
            if (!k.gone.contains(id)) answered.gone.push_back(id);
    }
    next.gone.insert(result.gone.begin(), result.gone.end());
    next.token = next_token();
    k = std::move(next);
    std::string more = ",\"base\":";
    more += cindral::json_quote(changes ? since : std::string_view{});
    more += ",\"token\":";
    more += cindral::json_quote(k.token);
    return cindral::read_result_text(answered, records, more);
}

}  // namespace qlr::sync
