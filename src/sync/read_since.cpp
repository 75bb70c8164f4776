#include "sync/read_since.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <vector>

#include <fmt/format.h>

namespace qlr::sync {

namespace {

// A read as kept for the next: each record's id and fields text, back to back in one buffer,
// in the read's order (the ids' byte order), and where each lies. The texts themselves and
// not digests of them, so no two different records can ever look alike; no table per record,
// so a big library's kept read costs little beyond its text.
struct Kept {
    struct Row {
        std::size_t at;
        std::uint32_t id_size;
        std::uint32_t fields_size;
    };
    std::string token;
    std::string texts;
    std::vector<Row> rows;
    std::vector<std::string> gone;  // in byte order

    std::string_view id_of(const Row& r) const { return std::string_view(texts).substr(r.at, r.id_size); }
    std::string_view text_of(const Row& r) const {
        return std::string_view(texts).substr(r.at + r.id_size, r.fields_size);
    }
    bool is_gone(std::string_view id) const { return std::binary_search(gone.begin(), gone.end(), id, std::less<>{}); }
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
    bool changes = !since.empty() && since == k.token;
    Kept next;
    next.texts.reserve(k.texts.size());
    next.rows.reserve(result.records.size());
    std::string records;
    bool first = true;
    const auto add = [&](std::string_view id_json, std::string_view value) {
        if (!first) records += ',';
        first = false;
        records += id_json;
        records += ':';
        records += value;
    };
    // Both reads hold their records in the ids' byte order, so one walk along the kept read
    // finds each record's kept text and the records that are no more.
    std::vector<std::size_t> removed;
    bool ordered = true;
    const auto answer = [&](bool since_kept) {
        records.clear();
        records += '{';
        first = true;
        removed.clear();
        next.texts.clear();
        next.rows.clear();
        std::size_t j = 0;
        result.records.each_row([&](std::string_view id, std::string_view id_json, std::string_view fields_json) {
            if (!next.rows.empty() && !(next.id_of(next.rows.back()) < id)) ordered = false;
            if (!since_kept) {
                add(id_json, fields_json);
            } else {
                while (j < k.rows.size() && k.id_of(k.rows[j]) < id) removed.push_back(j++);
                if (j < k.rows.size() && k.id_of(k.rows[j]) == id) {
                    if (k.text_of(k.rows[j]) != fields_json) add(id_json, fields_json);
                    ++j;
                } else {
                    add(id_json, fields_json);
                }
            }
            next.rows.push_back({next.texts.size(), static_cast<std::uint32_t>(id.size()),
                                 static_cast<std::uint32_t>(fields_json.size())});
            next.texts += id;
            next.texts += fields_json;
        });
        while (since_kept && j < k.rows.size()) removed.push_back(j++);
    };
    answer(changes);
    if (changes && !ordered) {
        // Records out of the ids' order cannot be walked beside the kept read: all of them.
        changes = false;
        answer(false);
    }
    for (const std::size_t j : removed) add(cindral::json_quote(k.id_of(k.rows[j])), "null");
    records += '}';
    // Tombstones as records are: only those new since the named read.
    cindral::ReadResult answered = result;
    if (changes) {
        answered.gone.clear();
        for (const auto& id : result.gone)
            if (!k.is_gone(id)) answered.gone.push_back(id);
    }
    next.gone = result.gone;
    std::sort(next.gone.begin(), next.gone.end());
    // A read out of order is kept all the same, but is never walked: the next read answers all.
    next.token = ordered ? next_token() : std::string();
    k = std::move(next);
    std::string more = ",\"base\":";
    more += cindral::json_quote(changes ? since : std::string_view{});
    more += ",\"token\":";
    more += cindral::json_quote(k.token);
    return cindral::read_result_text(answered, records, more);
}

}  // namespace qlr::sync
