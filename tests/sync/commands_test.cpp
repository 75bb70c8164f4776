// The sync store commands through the dispatcher, against a data folder of this program.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <unordered_set>

#include <fmt/format.h>

#include "cindral/app.hpp"
#include "cindral/hlc.hpp"
#include "cindral/store.hpp"
#include "support/data_dir.hpp"
#include "support/dispatch.hpp"
#include "support/skip.hpp"
#include "sync/context.hpp"

namespace qlr {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::err;
using test::get_file;
using test::put_file;
using test::g_data;
using test::kDs;
using test::TempDir;

// Runs the sync store commands by name through the dispatcher and checks their answers, their
// error texts and the log files they leave on disk. The environment registered here fills one data
// folder with the device mac-4kq2 before the first test, so writes land in mac-4kq2.jsonl; it
// installs no keychain. Logs go into a separate temporary root per test, either written by the
// commands or laid down by hand to act as other devices. Most checks compare parsed JSON, while
// the golden and library-text tests compare the answer's bytes. The last tests keep a reader's
// copy up to date from partial reads and hold it against a plain read.
const auto* const g_env = testing::AddGlobalTestEnvironment(new test::DataDirEnv({.keychain = false}));

// Shared by the tests of this program. Tasks a command spawns run on threads that are joined when
// this object is destroyed, so they may outlive the call that started them.
test::ThreadedApp g_app;

// Blocks until the answer comes, at most the 60 seconds that Capture::wait allows. A rejected
// command comes back as {"error": text}, which is why failures are compared with err(...) like
// ordinary values. The answer is parsed on the way, so member order and number spelling can't be
// checked through this helper.
json call(std::string name, json args) { return test::invoke(g_app, std::move(name), args); }

// A root of its own for each test.
struct Root {
    // Removed with its contents when the Root goes out of scope. TempDir can't be copied, so
    // neither can a Root, and helpers take it by reference.
    TempDir dir;
    std::string text() const { return dir.path().string(); }
    // Only builds the path, <root>/apps/qlr/library/log/<name>; put_file makes the folders when a
    // test lays down a log itself.
    fs::path log(std::string_view name) const { return dir / kDs / "log" / name; }
};

TEST(SyncCommands, WriteThenReadRoundTrip) {
    Root root;
    // Mixes the two accepted forms, an object and a three-element list, and adds an unknown member
    // that must be ignored. n2 gets a name and then a tombstone in the same call, so the order
    // within the list decides that it is gone; n3 has nothing but a tombstone.
    json ops = json::array({
        {{"r", "n1"}, {"f", "name"}, {"v", "폴더"}},
        json::array({"n1", "rank", "a"}),
        {{"r", "n2"}, {"f", "name"}, {"v", "x"}, {"extra", 1}},
        json::array({"n2", nullptr, nullptr}),  // the list form of a tombstone
        {{"r", "n3"}, {"f", nullptr}, {"v", nullptr}},
    });
    // Tombstones count as ops too: two for n1, two for n2 and one for n3 make 5, although the read
    // below shows just n1.
    EXPECT_EQ(call("libsync_write", {{"root", root.text()}, {"ds", kDs}, {"ops", ops}}), json(5));
    json read = call("libsync_read", {{"root", root.text()}, {"ds", kDs}});
    ASSERT_FALSE(read.contains("error")) << read.dump();
    EXPECT_EQ(read["records"], json::parse(R"({"n1":{"name":"폴더","rank":"a"}})"));
    EXPECT_EQ(read["files"], json::array({"mac-4kq2.jsonl"}));
    EXPECT_EQ(read["own"], true);
    EXPECT_EQ(read["dev"], "mac-4kq2");
    // Holds because nothing is written between the two commands: the signature inside a read must
    // equal the one libsync_sig gives for the same files.
    EXPECT_EQ(read["sig"], call("libsync_sig", {{"root", root.text()}, {"ds", kDs}}));
    // The tombstones are lines of their own: no field member, a null value.
    const std::string log = get_file(root.log("mac-4kq2.jsonl"));
    EXPECT_NE(log.find(R"({"r":"n2","v":null,"t":")"), std::string::npos) << log;
    EXPECT_NE(log.find(R"({"r":"n3","v":null,"t":")"), std::string::npos) << log;
}

TEST(SyncCommands, EmptyOpsAnswerZeroAndCreateNothingEvenForABadDataset) {
    Root root;
    // Zero rather than "bad dataset" shows that an empty list is answered before the name is
    // looked at. The tests that expect a dataset error from a write must therefore pass at least
    // one valid op.
    EXPECT_EQ(call("libsync_write", {{"root", root.text()}, {"ds", "Not/Valid"}, {"ops", json::array()}}), json(0));
    EXPECT_EQ(call("libsync_write", {{"root", root.text()}, {"ds", kDs}, {"ops", json::array()}}), json(0));
    EXPECT_TRUE(fs::is_empty(root.dir.path()));
}

TEST(SyncCommands, OpsErrorsFailTheWholeCallAndWriteNothing) {
    Root root;
    const std::string frame = "invalid args `ops` for command `libsync_write`: ";
    struct Case {
        json ops;
        std::string why;
    };
    // The first case starts with a valid op and breaks on the second, so a writer that appended
    // ops as it parsed them would leave a log behind and fail the emptiness check at the end. The
    // list cases set the limits: two elements are too few, four too many.
    const Case cases[] = {
        {json::array({{{"r", "a"}, {"f", "x"}, {"v", 1}}, {{"r", "b"}, {"f", "x"}}}), "missing field `v`"},
        {json::array({{{"f", "x"}, {"v", 1}}}), "missing field `r`"},
        {json::array({json::object()}), "missing field `r`"},
        {json::array({{{"r", 1}, {"v", 1}}}), "invalid type: integer `1`, expected a string"},
        {json::array({{{"r", "a"}, {"f", true}, {"v", 1}}}), "invalid type: boolean `true`, expected a string"},
        {json::array({json::array({"a", "f"})}), "invalid length 2, expected struct OpIn with 3 elements"},
        {json::array({json::array({"a", "f", 1, 2})}), "invalid length 4, expected fewer elements in array"},
        {json::array({json::array({1, "f", 1})}), "invalid type: integer `1`, expected a string"},
        {json::array({"a"}), "invalid type: string \"a\", expected struct OpIn"},
        {json::object({{"r", "a"}}), "invalid type: map, expected a sequence"},
        {json("ops"), "invalid type: string \"ops\", expected a sequence"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call("libsync_write", {{"root", root.text()}, {"ds", kDs}, {"ops", c.ops}}), err(frame + c.why))
            << c.ops.dump();
    }
    // Arguments are read in the order root, ds, ops, and ops before the dataset or the disk.
    EXPECT_EQ(call("libsync_write", {{"ds", kDs}, {"ops", 1}}),
              err("invalid args `root` for command `libsync_write`: command libsync_write missing required key root"));
    EXPECT_EQ(call("libsync_write", {{"root", root.text()}, {"ds", 7}}),
              err("invalid args `ds` for command `libsync_write`: invalid type: integer `7`, expected a string"));
    EXPECT_EQ(call("libsync_write", {{"root", root.text()}, {"ds", "Bad"}}),
              err("invalid args `ops` for command `libsync_write`: command libsync_write missing required key ops"));
    // Three things are wrong at once: a relative root, a bad dataset name and an op that is a
    // string. Only the op is reported, which fixes the order in which a caller sees errors.
    EXPECT_EQ(call("libsync_write", {{"root", "relative"}, {"ds", "Bad"}, {"ops", json::array({"x"})}}),
              err(frame + "invalid type: string \"x\", expected struct OpIn"));
    EXPECT_TRUE(fs::is_empty(root.dir.path()));
}

TEST(SyncCommands, ContextAndDatasetErrors) {
    Root root;
    for (const char* cmd : {"libsync_read", "libsync_sig"}) {
        EXPECT_EQ(call(cmd, {{"root", "Sync"}, {"ds", kDs}}), err("절대 경로(또는 ~/…)를 입력하세요")) << cmd;
        EXPECT_EQ(call(cmd, {{"root", root.text()}, {"ds", "a_b"}}), err("bad dataset: a_b")) << cmd;
    }
    // The op is well formed on purpose, so that the call gets past the ops checks and reaches the
    // dataset name.
    EXPECT_EQ(call("libsync_write", {{"root", root.text()}, {"ds", "a//b"}, {"ops", json::array({json::array({"r", "f", 1})})}}),
              err("bad dataset: a//b"));
    EXPECT_EQ(call("libsync_adopt", {{"from", root.text()}, {"to", "rel"}, {"ds", kDs}}),
              err("절대 경로(또는 ~/…)를 입력하세요"));
    // The target is a valid path that doesn't exist yet. Adopting normally makes the chosen
    // folder, so the emptiness check below shows that the dataset name is refused before that
    // happens.
    EXPECT_EQ(call("libsync_adopt", {{"from", root.text()}, {"to", root.text() + "/x"}, {"ds", "A"}}),
              err("bad dataset: A"));
    EXPECT_TRUE(fs::is_empty(root.dir.path()));
}

TEST(SyncCommands, MissingDatasetFolderReadsEmptyAndSigIsEmpty) {
    Root root;
    EXPECT_EQ(call("libsync_sig", {{"root", root.text()}, {"ds", kDs}}), json(""));
    json read = call("libsync_read", {{"root", root.text()}, {"ds", kDs}});
    EXPECT_EQ(read["records"], json::object());
    EXPECT_EQ(read["files"], json::array());
    // No log stands under this device's name yet, unlike in the round trip, where the device's own
    // write made one and the answer was true.
    EXPECT_EQ(read["own"], false);
    EXPECT_TRUE(fs::is_empty(root.dir.path()));
}

TEST(SyncCommands, SigHasNoSideEffects) {
    Root root;
    put_file(root.log("phone-1.jsonl"), "{\"r\":\"a\",\"f\":\"x\",\"v\":1,\"t\":\"2030-01-01T00:00:00.000Z/0000/phone-1\"}\n");
    // A fixed time makes the signature predictable. Each file contributes name:size:mtime in ms
    // and a semicolon; the line above is 67 bytes plus its newline, hence 68.
    test::set_mtime_ms(root.log("phone-1.jsonl"), 1700000000123);
    const auto mtime = fs::last_write_time(root.log("phone-1.jsonl"));
    const auto data_before = test::tree(g_data);
    const auto root_before = test::tree(root.dir.path());
    json first = call("libsync_sig", {{"root", root.text()}, {"ds", kDs}});
    EXPECT_EQ(first, json("phone-1.jsonl:68:1700000000123;"));
    EXPECT_EQ(call("libsync_sig", {{"root", root.text()}, {"ds", kDs}}), first);
    EXPECT_EQ(test::tree(g_data), data_before);
    EXPECT_EQ(test::tree(root.dir.path()), root_before);
    // test::tree compares paths and bytes but not times, so a rewrite with the same content would
    // slip past it; this check would catch that.
    EXPECT_EQ(fs::last_write_time(root.log("phone-1.jsonl")), mtime);
}

TEST(SyncCommands, ReadAnswerGolden) {
    Root root;
    // The sizes in the expected signature are bytes, not characters: header 60, the line for b 76
    // (its Korean syllable takes three), the line for a 74 and "not json" with its newline 9,
    // together 219. Editing a line here means changing that number too. The unparsable line is the
    // one counted in "bad".
    put_file(root.log("mac-4kq2.jsonl"),
             "{\"cindral\":\"log\",\"v\":1,\"ds\":\"qlr.library\",\"dev\":\"mac-4kq2\"}\n"
             "{\"r\":\"b\",\"f\":\"name\",\"v\":\"비\",\"t\":\"2024-05-01T10:00:00.000Z/0000/mac-4kq2\"}\n"
             "{\"r\":\"a\",\"f\":\"rank\",\"v\":\"1\",\"t\":\"2024-05-01T10:00:00.000Z/0001/mac-4kq2\"}\n"
             "not json\n");
    // The phone's stamp for b's name is a day later than the Mac's, so "later" wins. Record c is
    // written and then deleted by a newer line without a field, so it shows up in "gone" and not
    // among the records.
    put_file(root.log("phone-1.jsonl"),
             "{\"r\":\"b\",\"f\":\"name\",\"v\":\"later\",\"t\":\"2024-05-02T00:00:00.000Z/0000/phone-1\"}\n"
             "{\"r\":\"a\",\"f\":\"kind\",\"v\":{\"z\":1,\"a\":[true,null]},\"t\":\"2024-05-02T00:00:00.000Z/0001/phone-1\"}\n"
             "{\"r\":\"c\",\"f\":\"name\",\"v\":\"gone\",\"t\":\"2024-05-02T00:00:00.000Z/0002/phone-1\"}\n"
             "{\"r\":\"c\",\"v\":null,\"t\":\"2024-05-03T00:00:00.000Z/0000/phone-1\"}\n");
    // A header with version 2 puts the whole file under "skipped": its record z is neither shown
    // nor counted as bad. The file still appears in "files" and in the signature.
    put_file(root.log("tab-2.jsonl"), "{\"cindral\":\"log\",\"v\":2}\n{\"r\":\"z\",\"f\":\"x\",\"v\":1,\"t\":\"x\"}\n");
    test::set_mtime_ms(root.log("mac-4kq2.jsonl"), 1714557600000);
    test::set_mtime_ms(root.log("phone-1.jsonl"), 1714608000001);
    test::set_mtime_ms(root.log("tab-2.jsonl"), 1714608000002);
    auto cap = std::make_shared<test::Capture>();
    ASSERT_TRUE(dispatch_command(g_app, Invocation{"libsync_read", json{{"root", root.text()}, {"ds", kDs}}.dump(), false, cap}));
    // Looked at without a wait, so the read has to answer before dispatch_command returns. The
    // text is taken raw because parsing it would hide the order of the members.
    ASSERT_TRUE(cap->ok) << cap->err.value_or("");
    // Spliced into the expected JSON as it is, which works as long as the temporary path holds no
    // character that JSON escapes.
    const std::string dir = (root.dir / kDs).string();
    EXPECT_EQ(cap->ok->json_text(),
              R"({"records":{"a":{"kind":{"a":[true,null],"z":1},"rank":"1"},"b":{"name":"later"}},"bad":1,)"
              R"("files":["mac-4kq2.jsonl","phone-1.jsonl","tab-2.jsonl"],"skipped":["tab-2.jsonl"],"own":true,)"
              R"("dev":"mac-4kq2","dir":")" +
                  dir +
                  R"(","sig":"mac-4kq2.jsonl:219:1714557600000;phone-1.jsonl:309:1714608000001;tab-2.jsonl:56:1714608000002;",)"
                  R"("gone":["c"]})");
}

// The read command writes its answer straight from the merged records; the bytes must be
// those the JSON library writes of the same answer made as JSON.
std::string read_answer(const Root& root) {
    auto cap = std::make_shared<test::Capture>();
    EXPECT_TRUE(dispatch_command(g_app, Invocation{"libsync_read", json{{"root", root.text()}, {"ds", kDs}}.dump(), false, cap}));
    if (!cap->ok) return "error: " + cap->err.value_or("");
    return cap->ok->json_text();
}

// The reference side of the comparison: it bypasses the dispatcher, reads the dataset through the
// store's own functions and lets the JSON library write the result. A failed read has the same
// "error: " form as in read_answer.
std::string answer_made_as_json(const Root& root) {
    auto ctx = sync::open_sync_context(root.text());
    if (!ctx) return "error";
    auto r = cindral::read_dataset(ctx->data, ctx->root, kDs);
    if (!r) return "error: " + r.error();
    return Answer::of(cindral::read_result_json(*r)).json_text();
}

// Whether any record was shown: an empty answer proves little.
bool expect_same_answer(const Root& root, const std::string& what) {
    const std::string direct = read_answer(root);
    EXPECT_EQ(direct, answer_made_as_json(root)) << what;
    // The quote after the second brace is the start of a first record id; an answer without
    // records has "{}" there. Two equal error texts would pass the comparison above, but they give
    // false here, so callers must check the result or count it.
    return direct.starts_with(R"({"records":{")");
}

std::vector<fs::path> files_under(const fs::path& dir) {
    std::vector<fs::path> out;
    // The iterator below throws on a folder that isn't there, so a missing one answers an empty
    // list.
    if (!fs::is_directory(dir)) return out;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file()) out.push_back(entry.path());
    // Directory order is unspecified. Sorting keeps the order of the files, and with it the record
    // numbers and stamps made from them, the same from run to run.
    std::sort(out.begin(), out.end());
    return out;
}

std::string stamp(std::int64_t step, std::string_view dev, std::uint32_t counter = 0) {
    // Steps are 7 ms apart, counted from 2024-05-01T10:00:00Z: step 3 is 1714557600021, so it
    // beats step 2 whatever the device. At the same step the counter and then the device tell two
    // stamps apart.
    return cindral::format_stamp(cindral::Hlc{std::string(dev), 1714557600000 + step * 7, counter});
}

TEST(SyncCommands, ReadAnswerIsTheLibrarysTextOfTheFuzzCorpus) {
    // Each input as the fuzzers read it: a log, or up to four logs split at 0x1E bytes.
    const auto corpus = files_under(CINDRAL_FUZZ_CORPUS);
    ASSERT_GE(corpus.size(), 4u);
    std::size_t shown = 0;
    for (const auto& file : corpus) {
        // A new root per input, so that logs of an earlier input with more pieces can't mix into
        // this one.
        Root root;
        const std::string input = get_file(file);
        std::size_t start = 0;
        for (int n = 0;; ++n) {
            const std::size_t cut = input.find('\x1e', start);
            // Without a further separator, cut is npos and the count runs past the end, which
            // substr clamps, so the last piece is taken whole. An input without any separator
            // becomes the single log-0.jsonl.
            put_file(root.log(fmt::format("log-{}.jsonl", n)), input.substr(start, cut - start));
            if (cut == std::string::npos) break;
            start = cut + 1;
        }
        shown += expect_same_answer(root, file.filename().string());
    }
    // Comparing empty answers would prove little, so at least four inputs must show a record.
    EXPECT_GE(shown, 4u);
}

TEST(SyncCommands, ReadAnswerIsTheLibrarysTextOfTheFixturesValues) {
    // Every JSON value of the fixtures (lines and whole files) as a record's value as
    // written (escapes, number forms), every text and number inside them, and each text
    // as a record id and a field name too.
    std::vector<fs::path> files = files_under(QLR_TEST_FIXTURES);
    for (auto& f : files_under(QLR_YT_FIXTURES)) files.push_back(std::move(f));
    // ADD_FAILURE records the failure and goes on, so the other fixtures are still compared under
    // CI. Elsewhere a missing shared folder is simply left out.
    if (fs::is_directory(QLR_SHARED_FIXTURES)) {
        for (auto& f : files_under(QLR_SHARED_FIXTURES)) files.push_back(std::move(f));
    } else if (test::under_ci()) {
        ADD_FAILURE() << "no shared fixtures at " << QLR_SHARED_FIXTURES;
    }
    Root root;
    std::string log;
    std::size_t values = 0;
    std::unordered_set<std::string> seen;
    const auto add = [&](std::string_view text) {
        // Remembers texts that turn out not to be JSON as well, so a repeated line is parsed once.
        if (!seen.emplace(text).second) return;
        const json v = json::parse(text, nullptr, false);
        // A log holds one entry per line, so a text with a newline in it would split its entry in
        // two.
        if (v.is_discarded() || text.find('\n') != std::string_view::npos) return;
        const std::string n = std::to_string(values++);
        // The text goes in unparsed, so escapes and number forms reach the reader as the fixture
        // spells them. For the first value n is 0 and values is already 1, giving record r0 a
        // stamp at step 1. Rising stamps settle the case where two spellings of one string name
        // the same record: the later line wins.
        log += fmt::format(R"({{"r":"r{}","f":"v","v":{},"t":"{}"}})", n, text, stamp(values, "a")) + "\n";
        if (v.is_string() && !v.get_ref<const std::string&>().empty()) {
            log += fmt::format(R"({{"r":{},"f":{},"v":{},"t":"{}"}})", text, text, n, stamp(values, "b")) + "\n";
        }
    };
    // Takes itself as a parameter because a lambda can't name itself. Iterating an object yields
    // its values, so member names are not collected; booleans and nulls inside are passed over.
    // dump() gives the library's spelling, whereas the line loop below keeps the file's.
    const auto leaves = [&](const json& v, auto& self) -> void {
        if (v.is_structured()) {
            for (const auto& item : v) self(item, self);
        } else if (v.is_string() || v.is_number()) {
            add(v.dump());
        }
    };
    for (const auto& file : files) {
        std::string text = get_file(file);
        std::size_t pos = 0;
        while (pos < text.size()) {
            const std::size_t nl = std::min(text.find('\n', pos), text.size());
            add(std::string_view(text).substr(pos, nl - pos));
            pos = nl + 1;
        }
        const json whole = json::parse(text, nullptr, false);
        if (whole.is_discarded()) continue;
        leaves(whole, leaves);
        // Lets a file spread over several lines pass the newline rule in add. The text has just
        // parsed as JSON, where a raw line break can stand only between tokens, so a space in its
        // place leaves the value unchanged.
        std::replace(text.begin(), text.end(), '\n', ' ');
        std::replace(text.begin(), text.end(), '\r', ' ');
        add(text);
    }
    EXPECT_GT(values, 1000u);
    put_file(root.log("fixtures-1.jsonl"), log);
    EXPECT_TRUE(expect_same_answer(root, "fixture values"));
}

TEST(SyncCommands, ReadAnswerIsTheLibrarysTextOfAGeneratedDataset) {
    // Ids, names and values with every kind of JSON and of text the writer escapes, over
    // several devices with tombstones and equal stamps.
    std::mt19937_64 rng(47);
    const std::vector<std::string> pieces = {"a", "Z", "폴더", "é", "\U0001F600", "\"", "\\", "/", "\n", "\t", "\r",
                                             "\b", "\f", std::string(1, '\x01'), "\x1f", "\x7f", " ", "~", "{", ":"};
    const auto text = [&] {
        std::string out;
        const std::size_t n = rng() % 6;
        for (std::size_t i = 0; i < n; ++i) out += pieces[rng() % pieces.size()];
        return out;
    };
    // Spliced in as written, so the reader meets forms the library would not produce itself: a
    // negative zero, exponents, escaped slashes and surrogate pairs. 18446744073709551615 is the
    // largest unsigned 64-bit integer, and the entry one above it no longer fits.
    const std::vector<std::string> written = {"0", "-0", "-0.0", "1", "-17", "18446744073709551615", "-9223372036854775808",
                                              "18446744073709551616", "0.1", "1E2", "1e-7", "1.5e300", "2.5", "true",
                                              "false", "null", R"("\u00e9\ud83d\ude00")", R"("a\/b")", "[]", "{}",
                                              R"({"b":[1,{"a":null}],"a":"x","b":2.0})", "[1,1.0,\"\\u0001\"]"};
    const auto value = [&]() -> std::string {
        if (rng() % 2 == 0) return json(text()).dump();
        return written[rng() % written.size()];
    };
    std::vector<std::string> ids, names;
    // None of the pieces contains a digit, so the number at the end keeps the ids distinct and
    // non-empty even when the random part repeats. The names below rely on the same.
    for (int i = 0; i < 300; ++i) ids.push_back(json(text() + std::to_string(i)).dump());
    for (int i = 0; i < 12; ++i) names.push_back(json(text() + "f" + std::to_string(i)).dump());
    Root root;
    const char* devs[] = {"mac-4kq2", "phone-1", "tab-2"};
    for (const char* dev : devs) {
        std::string log = cindral::header_line("qlr.library", dev) + "\n";
        for (int i = 0; i < 3000; ++i) {
            const std::string& r = ids[rng() % ids.size()];
            // Few steps, so that stamps meet and the values' texts decide.
            const std::string t = stamp(static_cast<std::int64_t>(rng() % 40), rng() % 4 == 0 ? "a" : dev, rng() % 2);
            if (rng() % 40 == 0) {
                log += fmt::format(R"({{"r":{},"v":null,"t":"{}"}})", r, t) + "\n";
            } else {
                log += fmt::format(R"({{"r":{},"f":{},"v":{},"t":"{}"}})", r, names[rng() % names.size()], value(), t) + "\n";
            }
        }
        put_file(root.log(fmt::format("{}.jsonl", dev)), log);
    }
    EXPECT_TRUE(expect_same_answer(root, "generated"));
}

TEST(SyncCommands, AWriteNeverMakesAChosenRootThatWentAway) {
    const json ops = json::array({json::array({"a", "name", "renamed"})});
    struct Case {
        const char* removed;  // under the parent of the root, after the join
        bool written;
    };
    // The root goes (a drive unplugged, a cloud folder not there yet): the write fails with a
    // text that names it and makes nothing. Folders the store made inside a root that is
    // there are made again.
    const Case cases[] = {{"Sync", false}, {"Sync/apps", true}, {"Sync/apps/qlr/library/log", true}};
    for (const auto& c : cases) {
        TempDir parent;
        const fs::path root = parent / "Sync";
        fs::create_directories(root);
        const json args = {{"root", root.string()}, {"ds", kDs}, {"ops", ops}};
        // The first write must succeed while the folder is there; it makes the apps/... folders
        // that two of the cases then take away.
        ASSERT_EQ(call("libsync_write", args), json(1));
        fs::remove_all(parent / c.removed);
        const auto before = test::tree(parent.path());
        if (c.written) {
            EXPECT_EQ(call("libsync_write", args), json(1)) << c.removed;
            EXPECT_TRUE(fs::is_regular_file(root / kDs / "log" / "mac-4kq2.jsonl")) << c.removed;
        } else {
            EXPECT_EQ(call("libsync_write", args), err(sync::root_missing_text(root))) << c.removed;
            EXPECT_EQ(test::tree(parent.path()), before) << c.removed;
        }
    }
    // The default root in the data folder is this program's own: a write makes it.
    const fs::path fallback = g_data / sync::kDefaultRootName;
    // Cleared first so that the write has to make the folder itself, and again afterwards because
    // the data folder is shared by the whole program. A root of one space stands for the default
    // root.
    fs::remove_all(fallback);
    EXPECT_EQ(call("libsync_write", {{"root", " "}, {"ds", kDs}, {"ops", ops}}), json(1));
    EXPECT_TRUE(fs::is_regular_file(fallback / kDs / "log" / "mac-4kq2.jsonl"));
    fs::remove_all(fallback);
    // Choosing a root makes it, even when there is nothing to carry there.
    TempDir empty, parent;
    // The answer is 0 because there is no log to carry, yet both missing levels, New and Sync,
    // must exist afterwards; the write that follows depends on it.
    EXPECT_EQ(call("libsync_adopt", {{"from", empty.path().string()}, {"to", (parent / "New/Sync").string()}, {"ds", kDs}}),
              json(0));
    EXPECT_TRUE(fs::is_directory(parent / "New/Sync"));
    EXPECT_EQ(call("libsync_write", {{"root", (parent / "New/Sync").string()}, {"ds", kDs}, {"ops", ops}}), json(1));
}

TEST(SyncCommands, AdoptCarriesLogsToTheNewRoot) {
    Root from, to;
    EXPECT_EQ(call("libsync_write", {{"root", from.text()}, {"ds", kDs}, {"ops", json::array({json::array({"a", "name", "A"})})}}),
              json(1));
    // The same folder spelled with a trailing slash counts as no move. In the next call the spaces
    // around the target must be trimmed, or it wouldn't pass as an absolute path.
    EXPECT_EQ(call("libsync_adopt", {{"from", from.text()}, {"to", from.text() + "/"}, {"ds", kDs}}), json(0));
    EXPECT_EQ(call("libsync_adopt", {{"from", from.text()}, {"to", " " + to.text() + " "}, {"ds", kDs}}), json(1));
    // Equal bytes mean the stamps came along unchanged, so the carried lines keep their place when
    // logs are merged.
    EXPECT_EQ(get_file(to.log("mac-4kq2.jsonl")), get_file(from.log("mac-4kq2.jsonl")));
    EXPECT_EQ(call("libsync_read", {{"root", to.text()}, {"ds", kDs}})["records"], json::parse(R"({"a":{"name":"A"}})"));
}

// A reader that keeps the records of its last read and folds in what a read `since` it
// answers must hold exactly what a plain read answers, whatever changed in between.
struct SinceReader {
    // A reference, so the Root must outlive the reader.
    const Root& root;
    std::string token;
    json records = json::object();
    std::set<std::string> gone;

    // Folds the next answer in; answers it.
    json read() {
        json answer = call("libsync_read", {{"root", root.text()}, {"ds", kDs}, {"since", token}});
        // Returns before the copy or the token is touched, so a failed read leaves the reader
        // where it was.
        if (answer.contains("error")) return answer;
        // An empty base means the answer holds the full state, so the copy is replaced. Otherwise
        // the base must be the token just sent, since changes are valid only on top of the read
        // they were counted from.
        if (answer["base"] == "") {
            records = answer["records"];
            gone.clear();
        } else {
            EXPECT_EQ(answer["base"], json(token));
            for (auto& [id, rec] : answer["records"].items()) {
                // A null takes the record out. Anything else is the whole record and not just its
                // changed fields, so it replaces the old one, and an id that had been deleted is
                // alive again.
                if (rec.is_null()) {
                    records.erase(id);
                } else {
                    records[id] = rec;
                    gone.erase(id);
                }
            }
        }
        for (const auto& id : answer["gone"]) gone.insert(id.get<std::string>());
        token = answer["token"].get<std::string>();
        return answer;
    }
};

json plain_read(const Root& root) { return call("libsync_read", {{"root", root.text()}, {"ds", kDs}}); }

json without(json answer, std::initializer_list<const char*> names) {
    for (const char* n : names) answer.erase(n);
    return answer;
}

TEST(SyncCommands, ReadSinceAnswersWhatChangedSinceTheNamedRead) {
    Root root;
    auto write = [&](json ops) { call("libsync_write", {{"root", root.text()}, {"ds", kDs}, {"ops", ops}}); };
    write(json::array({json::array({"a", "name", "에이 \"quoted\"\n"}), json::array({"a", "rank", "V"}),
                       json::array({"b", "name", "B"}), json::array({"b", "count", 3}),
                       json::array({"c", "kind", json::parse(R"({"z":[1,2.5,null],"a":true})")})}));
    // The members in the order of a plain read, the two new ones after the records.
    auto cap = test::send(g_app, "libsync_read", json{{"root", root.text()}, {"ds", kDs}, {"since", "x"}}.dump());
    ASSERT_TRUE(cap->wait() && cap->ok) << cap->text();
    std::vector<std::string> keys;
    // ordered_json keeps members in the order of the text; the plain json type would sort them and
    // make this check meaningless.
    const auto ordered = nlohmann::ordered_json::parse(cap->ok->json_text());
    for (auto& [k, _] : ordered.items()) keys.push_back(k);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"records", "base", "token", "bad", "files", "skipped", "own", "dev", "dir", "sig", "gone"}));

    SinceReader reader{root};
    json full = reader.read();
    // The first read names none kept here: every record, and the rest as a plain read answers it.
    EXPECT_EQ(full["base"], "");
    EXPECT_FALSE(reader.token.empty());
    EXPECT_EQ(without(full, {"base", "token"}), plain_read(root));
    // Nothing changed: no record.
    const std::string first = reader.token;
    json same = reader.read();
    EXPECT_EQ(same["records"], json::object());
    EXPECT_EQ(same["base"], first);
    // Each read gets a token of its own even when nothing changed, so a reader must store the new
    // one every time.
    EXPECT_NE(reader.token, first);

    // A renamed record, a deleted one, a cleared field, a new one, and another device's line.
    write(json::array({json::array({"a", "name", "renamed"}), json::array({"b", nullptr, nullptr}),
                       json::array({"c", "kind", nullptr}), json::array({"c", "name", "C"}), json::array({"d", "name", "D"})}));
    put_file(root.log("phone-1.jsonl"), "{\"r\":\"e\",\"f\":\"name\",\"v\":\"E\",\"t\":\"2030-01-01T00:00:00.000Z/0000/phone-1\"}\n");
    json changed = reader.read();
    // Only a's name was written, yet its rank comes along because records are sent whole. The
    // cleared kind is absent from c, and the deleted b appears both as null here and in "gone".
    EXPECT_EQ(changed["records"], json::parse(R"({"a":{"name":"renamed","rank":"V"},"b":null,"c":{"name":"C"},"d":{"name":"D"},"e":{"name":"E"}})"));
    EXPECT_EQ(changed["gone"], json::array({"b"}));
    EXPECT_EQ(reader.records, plain_read(root)["records"]);
    // The remaining members, such as files and sig, describe the full current state even in a
    // partial answer.
    EXPECT_EQ(without(changed, {"base", "token", "records", "gone"}), without(plain_read(root), {"records", "gone"}));
    // A tombstone already answered is not answered again.
    EXPECT_EQ(reader.read()["gone"], json::array());
    EXPECT_EQ(reader.gone, (std::set<std::string>{"b"}));

    // A plain read between leaves the kept read alone; a read named before the last one, or
    // one never made, gets every record.
    write(json::array({json::array({"d", "name", "D2"})}));
    plain_read(root);
    EXPECT_EQ(reader.read()["records"], json::parse(R"({"d":{"name":"D2"}})"));
    // The first token was real but later reads have replaced it, and the second was never given
    // out. Both must fall back to the full records rather than fail.
    for (std::string stale : {first, std::string("nope")}) {
        json again = call("libsync_read", {{"root", root.text()}, {"ds", kDs}, {"since", stale}});
        EXPECT_EQ(again["base"], "") << stale;
        EXPECT_EQ(again["records"], plain_read(root)["records"]) << stale;
    }
    // A null `since` is none: the plain answer.
    EXPECT_EQ(call("libsync_read", {{"root", root.text()}, {"ds", kDs}, {"since", nullptr}}), plain_read(root));
    EXPECT_EQ(call("libsync_read", {{"root", root.text()}, {"ds", kDs}, {"since", 1}}),
              err("invalid args `since` for command `libsync_read`: invalid type: integer `1`, expected a string"));
}

TEST(SyncCommands, ReadSinceFoldsToThePlainReadOverManyChanges) {
    Root root;
    std::mt19937 rng(11);
    const char* names[] = {"name", "rank", "parent", "fav"};
    auto value = [&]() -> json {
        // A null clears the field, so records also lose fields here without being deleted.
        switch (rng() % 5) {
            case 0: return nullptr;
            case 1: return static_cast<int>(rng() % 7);
            case 2: return rng() % 2 == 0;
            case 3: return json::array({"x", static_cast<int>(rng() % 3)});
            default: return fmt::format("v{}", rng() % 6);
        }
    };
    SinceReader reader{root};
    for (int round = 0; round < 40; ++round) {
        json ops = json::array();
        for (int i = 0, n = 1 + static_cast<int>(rng() % 6); i < n; ++i) {
            // Just twelve ids over forty rounds, with about one op in eight a tombstone, so that
            // deleted records are often written again and the reader has to take them back out of
            // gone.
            const std::string r = fmt::format("r{}", rng() % 12);
            if (rng() % 8 == 0) ops.push_back(json::array({r, nullptr, nullptr}));
            else ops.push_back(json::array({r, names[rng() % 4], value()}));
        }
        call("libsync_write", {{"root", root.text()}, {"ds", kDs}, {"ops", ops}});
        // Happens in rounds 5, 15, 25 and 35. The next read then answers with an empty base, which
        // must replace the copy instead of adding to it.
        if (round % 10 == 5) reader.token.clear();  // now and then a fresh start
        json answer = reader.read();
        ASSERT_FALSE(answer.contains("error")) << answer.dump();
        const json plain = plain_read(root);
        ASSERT_EQ(reader.records, plain["records"]) << "round " << round;
        // A std::set turns into a sorted array, so this also expects the plain read to list the
        // deleted ids in sorted order.
        ASSERT_EQ(json(reader.gone), plain["gone"]) << "round " << round;
    }
}

}  // namespace
}  // namespace qlr
