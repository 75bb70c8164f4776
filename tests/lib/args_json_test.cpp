// The argument reader's fast path against nlohmann's reader: the same verdict, the same
// values and the same number kinds, on a table of edge texts, on every fixture of the
// repository read whole as an argument text, and on byte-level mutations of both.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "lib/args_json.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The value with its kinds: nlohmann's == takes signed and unsigned zero as equal.
std::string signature(const json& j) {
    // A text that fails to parse gets one fixed word, so two readers that both reject it compare
    // as equal.
    if (j.is_discarded()) return "discarded";
    // The type number goes in front of each value, so 0 gives "6:0" (unsigned) and -0 gives "5:0"
    // (signed), although the library's == calls them equal. The object {"a":1} comes out as
    // 1:"a"=6:1; with the key quoted, so that a key holding = or ; cannot pass for structure.
    std::string out = std::to_string(static_cast<int>(j.type())) + ":";
    if (j.is_object()) {
        for (const auto& [k, v] : j.items()) out += json(k).dump() + "=" + signature(v) + ";";
        return out;
    }
    if (j.is_array()) {
        for (const auto& v : j) out += signature(v) + ",";
        return out;
    }
    // With the replace handler a string that is not UTF-8 is still written out, so it shows up as
    // a mismatch instead of an exception from the dump.
    return out + j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The assertion returns from this helper only, so a caller's loop goes on to its next text after a
// failure. The message is cut at 200 bytes because some texts are a megabyte long.
void expect_same(const std::string& text) {
    ASSERT_EQ(signature(qlr::parse_args_json(text)), signature(qlr::parse_args_json_plain(text))) << text.substr(0, 200);
}

// Several numbers come in pairs around a change of kind: 18446744073709551615 is the last unsigned
// 64-bit value and the next one up no longer fits an integer. The texts with a NUL inside carry an
// explicit length, since a bare literal would end at it.
const std::vector<std::string> kEdges = {
    "", " ", "{}", " {} ", "[]", "null", "true", "\"x\"", "{\"a\":1}x", "{\"a\":1} {}", "{\"a\":}", "{\"a\" 1}",
    "{\"a\":0}", "{\"a\":-0}", "{\"a\":-0.0}", "[-0]", "{\"a\": -0}", "{\"d\":\"2024-01-05\",\"n\":-0}",
    "{\"a\":\"x -0\"}", "-0", "{\"a\":-1}", "{\"a\":1.0}", "{\"a\":1E+2}", "{\"a\":1e400}", "{\"a\":-1e400}",
    "{\"a\":1e-400}", "{\"a\":0.1}", "{\"a\":18446744073709551615}", "{\"a\":18446744073709551616}",
    "{\"a\":9223372036854775807}", "{\"a\":9223372036854775808}", "{\"a\":-9223372036854775808}",
    "{\"a\":-9223372036854775809}", "{\"a\":01}", "{\"a\":1.}", "{\"a\":.5}", "{\"a\":+1}", "{\"a\":NaN}",
    "{\"a\":\"\\u0000\"}", "{\"a\":\"\\ud83d\\ude00\"}", "{\"a\":\"\\ud800\"}", "{\"a\":\"\\udc00x\"}",
    "{\"a\":\"\\ud800\\u0041\"}", "{\"a\":\"\\x\"}", "{\"a\":\"tab\there\"}", "{\"a\":\"\xff\"}",
    "{\"a\":\"\xc0\xaf\"}", "{\"a\":\"\xed\xa0\x80\"}", "{\"a\":\"밤편지\"}", "\xef\xbb\xbf{\"a\":1}",
    "{\"a\":1,\"a\":2}", "{\"o\":{\"k\":\"first\",\"k\":\"second\"},\"o\":{\"k\":3}}", "{\"a\":[1,2,]}",
    "{\"a\":[1,{\"b\":[null,false,true]}]}", "{\"raw\":\"  /music/x.jsonl \"}", std::string("{\"a\":\"\0\"}", 9),
    std::string("{\"a\":1}\0", 8), "{\"a\":tru}", "{\"a\":nul}", "{'a':1}", "{\"a\":1}\n", "\t\r\n{\"a\":1}\t\r\n",
};

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

}  // namespace

TEST(ArgsJson, EdgeTextsReadAsNlohmannReadsThem) {
    for (const auto& text : kEdges) expect_same(text);
    // The object around the arrays adds a level, so 1023, 1024 and 1025 arrays make 1024, 1025 and
    // 1026 levels in all.
    for (int depth : {1, 100, 1023, 1024, 1025, 5000}) expect_same("{\"a\":" + nested(depth) + "}");
    // A large plain text, the fast path's reason.
    expect_same("{\"raw\":\"/" + std::string(1 << 20, 'a') + "\"}");
}

TEST(ArgsJson, FixturesReadWholeAndMutated) {
    std::vector<std::string> texts(kEdges);
    for (const char* dir : {QLR_TEST_FIXTURES, QLR_YT_FIXTURES}) {
        ASSERT_TRUE(fs::is_directory(dir)) << dir;
        for (const auto& e : fs::recursive_directory_iterator(dir)) {
            if (!e.is_regular_file() || e.file_size() > (4u << 20)) continue;
            std::ifstream in(e.path(), std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            texts.push_back(ss.str());
        }
    }
    // Fails if the fixture folders gave no file, which would otherwise leave only the edge table
    // tested.
    ASSERT_GT(texts.size(), kEdges.size());
    // The seed is fixed, so the same texts in the same order get the same mutations on each run.
    std::mt19937 rng(20261216);
    // Bytes are drawn one at a time, so the two-byte é is usually split and leaves broken UTF-8.
    const std::string bytes = "{}[]\":,-0123456789.eE+ \\u\xff\xc3\xa9tfn";
    for (const auto& text : texts) {
        expect_same(text);
        // An empty text has no position to edit, and the remainder by its size below would divide
        // by zero.
        if (text.empty() || text.size() > 200000) continue;
        for (int k = 0; k < 40; ++k) {
            std::string m = text;
            int edits = 1 + static_cast<int>(rng() % 3);
            for (int e = 0; e < edits; ++e) {
                size_t at = rng() % m.size();
                switch (rng() % 3) {
                    case 0: m[at] = bytes[rng() % bytes.size()]; break;
                    case 1: m.insert(m.begin() + static_cast<long>(at), bytes[rng() % bytes.size()]); break;
                    // The last byte is never erased, so the next edit of the same text still has a
                    // position to pick.
                    default: if (m.size() > 1) m.erase(at, 1); break;
                }
            }
            expect_same(m);
        }
    }
}

// The same text is read with its capacity trimmed and then with at least 64 spare bytes. The
// helper takes a reference, so each string reaches the readers' calls with its capacity unchanged.
TEST(ArgsJson, TextsWithoutSpareRoomAreReadToo) {
    std::string tight = "{\"a\":[1,-2,3.5,\"x\"]}";
    tight.shrink_to_fit();
    expect_same(tight);
    std::string roomy = tight;
    roomy.reserve(roomy.size() + 64);
    expect_same(roomy);
}
