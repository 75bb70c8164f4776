// What the relay commands share: set-up, state file, error texts, push body, appender,
// and the event buffer of the live stream.

#include "relay/stream.hpp"
#include "relay_env.hpp"
#include "core/digest.hpp"
#include "../cindral-sync/file_checks.hpp"

namespace qlr::relay {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::get_file;
using test::header;
using test::kDev;
using test::kDs;
using test::line;
using test::put_file;

// A namespace-scope initialiser registers the environment before main starts the tests. googletest
// takes ownership of the object and deletes it, so the pointer kept here must not be deleted.
const auto* const g_env = testing::AddGlobalTestEnvironment(new test::RelayEnv);

// Spellings of one address that differ in outer white space or closing slashes must end in the
// same base and the same state file. Otherwise an extra slash typed by the user would start a
// second state beside the first.
TEST(RelaySetup, AddressNormalisationAndStateFile) {
    test::Root root;
    auto bare = relay_setup(root.text(), kDs, "http://127.0.0.1:8080");
    ASSERT_TRUE(bare) << bare.error().text;
    EXPECT_EQ(bare->base, "http://127.0.0.1:8080");
    // The name is pinned as a literal, so a change in how it is derived fails here. Such a change
    // would leave existing state files unread under their old names.
    EXPECT_EQ(bare->state_file, test::g_data / "relay-d3ec6321aa0c.json");
    EXPECT_EQ(bare->device, kDev);
    EXPECT_EQ(bare->server_dataset, "qlr.library");
    EXPECT_EQ(bare->log_dir, root.dir / kDs / "log");
    for (const char* typed : {"  http://127.0.0.1:8080/ ", "http://127.0.0.1:8080///", "\thttp://127.0.0.1:8080\n"}) {
        auto same = relay_setup(root.text(), kDs, typed);
        ASSERT_TRUE(same);
        EXPECT_EQ(same->base, bare->base) << typed;
        EXPECT_EQ(same->state_file, bare->state_file) << typed;
    }
    EXPECT_EQ(state_file_name("https://relay.example/r", "music/tags"), "relay-92db05417f5c.json");
    for (const char* bad : {"HTTP://127.0.0.1:8080", "ftp://x", "127.0.0.1:8080", "", "https:/x"})
        EXPECT_EQ(relay_setup(root.text(), kDs, bad).error().text, kAddressText) << bad;
    // The context and the dataset are checked first.
    EXPECT_EQ(relay_setup("rel", kDs, "x").error().text, "절대 경로(또는 ~/…)를 입력하세요");
    // "x" is a bad address as well, so the error text shows which check ran first.
    EXPECT_EQ(relay_setup(root.text(), "Apps", "x").error().text, "bad dataset: Apps");
    // Set-up works out log_dir and the other paths but creates nothing under the root, not even
    // after a successful call.
    EXPECT_TRUE(fs::is_empty(root.dir.path()));
}

// A leading "apps/" is dropped and the remaining slashes become dots. "apps" alone has no slash
// after it, so it stays as it is.
TEST(RelaySetup, ServerDatasetNames) {
    EXPECT_EQ(server_dataset("apps/qlr/library"), "qlr.library");
    EXPECT_EQ(server_dataset("apps"), "apps");
    EXPECT_EQ(server_dataset("music/tags"), "music.tags");
    EXPECT_EQ(server_dataset("apps/x"), "x");
}

// may_send_token judges the base address alone, and relay_request uses that judgement to fill or
// blank the bearer. The table checks the judgement; the lines after it check that a request
// follows it.
TEST(RelaySetup, TokenOnlyWhereItStaysPrivate) {
    struct Case {
        const char* base;
        bool sent;
    };
    const Case cases[] = {
        {"https://relay.example.com", true},     {"http://127.0.0.1:8080", true},  {"http://127.8.9.1", true},
        {"http://localhost:9000/r", true},       {"http://10.1.2.3", true},        {"http://172.16.0.1", true},
        {"http://172.31.255.255", true},         {"http://172.32.0.1", false},     {"http://192.168.1.10:80", true},
        {"http://100.101.102.103", true},        {"http://100.128.0.1", false},    {"http://[::1]:8080", true},
        {"http://[fd7a:115c::1]", true},         {"http://[2001:db8::1]", false},  {"http://nas:8080", true},
        {"http://box.tail1234.ts.net", true},    {"http://studio.local", true},    {"http://relay.example.com", false},
        {"http://user@relay.example.com", false}, {"http://8.8.8.8", false},        {"http://127.0.0.1.example.com", false},
    };
    for (const auto& c : cases) EXPECT_EQ(may_send_token(c.base), c.sent) << c.base;
    RelayConfig cfg;
    cfg.device = kDev;
    cfg.token = "tok-secret";
    cfg.base = "http://relay.example.com";
    // A withheld token is no error: the request is still built, with an empty bearer.
    EXPECT_EQ(relay_request(cfg, "GET", "/v1/health").bearer, "");
    cfg.base = "https://relay.example.com";
    Request r = relay_request(cfg, "GET", "/v1/health");
    EXPECT_EQ(r.bearer, "tok-secret");
    EXPECT_EQ(r.url, "https://relay.example.com/v1/health");
    // The headers are compared whole, so the token must stay in its own field and not appear among
    // them as well.
    EXPECT_EQ(r.headers, (Headers{{"x-cindral-dev", kDev}}));
    cfg.token.clear();
    EXPECT_EQ(relay_request(cfg, "GET", "/").bearer, "");
}

// What the appender needs of a configuration: this device and the root's log folder.
RelayConfig appender_config(const test::Root& root) {
    RelayConfig cfg;
    cfg.device = kDev;
    cfg.server_dataset = "qlr.library";
    cfg.root = root.dir.path();
    // log_dir has to lie below root, because the folders between the two are what the appender
    // examines for links.
    cfg.log_dir = root.dir / kDs / "log";
    return cfg;
}

TEST(RelayToken, NumericHostsAreJudgedAsTheAddressesTheyAre) {
    struct Case {
        const char* base;
        bool sent;  // over plain http: only to this machine or its own networks
    };
    const Case cases[] = {
        // Dotless numbers are addresses, whatever their base.
        {"http://134744072/", false},        // 8.8.8.8
        {"http://2130706433/", true},        // 127.0.0.1
        {"http://0x8080808/", false},        // 8.8.8.8 in hexadecimal
        {"http://0X7F000001:9000/", true},   // 127.0.0.1 in hexadecimal
        {"http://01002004010/", false},      // 8.8.8.8 in octal
        {"http://017700000001/", true},      // 127.0.0.1 in octal
        {"http://3232235777/", true},        // 192.168.1.1
        // Dotted forms with fewer parts, or parts in other bases.
        {"http://127.1/", true},
        {"http://8.526344/", false},         // 8.8.8.8
        {"http://10.1.2/", true},
        {"http://0x7f.1/", true},
        {"http://0300.0250.0.1/", true},     // 192.168.0.1 in octal
        {"http://010.010.010.010/", false},  // 8.8.8.8 in octal
        {"http://0x08.0x08.0x08.0x08/", false},
        {"http://127.0.0.1./", true},        // a trailing dot is the same address
        // Not numbers: names, judged as names.
        {"http://nas/", true},               // a dotless name of the local network
        {"http://1e100/", true},             // dotless, but not a number
        {"http://0x/", true},
        {"http://08.8.8.8/", false},         // "08" is no octal number, so this is a dotted name
        {"http://127.0.0.1.1/", false},      // five parts: a name
        {"http://256.0.0.1/", false},        // a part over 255: a name
        {"http://4294967296/", true},        // past 32 bits: a dotless name
        {"http://1.2.3.4.example.com/", false},
    };
    for (const auto& c : cases) EXPECT_EQ(may_send_token(c.base), c.sent) << c.base;
    // The first part lands in the highest byte of the result. An empty result means the host is no
    // address and is to be judged as a name.
    EXPECT_EQ(numeric_ipv4("134744072"), 0x08080808u);
    EXPECT_EQ(numeric_ipv4("0x7f.1"), 0x7F000001u);
    // All bits set is a valid address, so failure needs the separate empty optional and cannot be
    // a special number.
    EXPECT_EQ(numeric_ipv4("255.255.255.255"), 0xFFFFFFFFu);
    // With three parts the last one covers sixteen bits, so 65535 is its largest value and 65536
    // does not fit.
    EXPECT_EQ(numeric_ipv4("1.2.65536"), std::nullopt);
    EXPECT_EQ(numeric_ipv4("nas"), std::nullopt);
}

// Reading reports no error: a missing or damaged file gives the default State. The three members
// stand or fall together, so a good epoch is never paired with a defaulted cursor.
TEST(RelayState, ReadWriteAndDamage) {
    test::TempDir dir;
    const fs::path p = dir / "relay-abc.json";
    EXPECT_EQ(read_relay_state(p), State{});
    write_relay_state(p, State{"e1", "", 0});
    EXPECT_EQ(get_file(p), R"({"epoch":"e1","acked":"","cursor":0})");
    // The temporary file takes the same stem with ".tmp" in place of ".json", and it is gone once
    // the write has succeeded.
    EXPECT_FALSE(fs::exists(dir / "relay-abc.tmp"));
    // The cursor is signed, and a negative one must survive the round trip unchanged.
    write_relay_state(p, State{"e2", "2024-01-01T00:00:00.000Z/0000/a", -7});
    EXPECT_EQ(read_relay_state(p), (State{"e2", "2024-01-01T00:00:00.000Z/0000/a", -7}));
    for (const char* damaged : {R"({"epoch":"e1","acked":"x"})", R"({"epoch":"e1","acked":"x","cursor":"5"})",
                                R"({"epoch":1,"acked":"x","cursor":5})", R"({"epoch":"e","acked":"x","cursor":1.5})",
                                "[]", "not json", ""}) {
        put_file(p, damaged);
        EXPECT_EQ(read_relay_state(p), State{}) << damaged;
    }
    // Members are found by name, so their order is free and unknown ones are ignored.
    put_file(p, R"({"cursor":9,"other":true,"acked":"a","epoch":"e"})");
    EXPECT_EQ(read_relay_state(p), (State{"e", "a", 9}));
}

// What went to the relay is a fourth member after the three; files without it, or with one
// that is damaged, keep the other three.
TEST(RelayState, ThePushedPartIsAnOptionalFourthMember) {
    test::TempDir dir;
    const fs::path p = dir / "relay-abc.json";
    const State with{"e1", "a", 3, PushMark{12, std::string(64, 'f')}};
    write_relay_state(p, with);
    // The mark is written last. A State without one leaves the member out altogether, as the exact
    // text in the previous test shows, and does not write a null.
    EXPECT_EQ(get_file(p), R"({"epoch":"e1","acked":"a","cursor":3,"pushed":{"bytes":12,"sha256":")" + std::string(64, 'f') + "\"}}");
    EXPECT_EQ(read_relay_state(p), with);
    for (const char* damaged : {R"("x")", R"({"bytes":-1,"sha256":"ab"})", R"({"bytes":"1","sha256":"ab"})",
                                R"({"bytes":1,"sha256":2})", R"({"sha256":"ab"})", "null"}) {
        // The doubled braces are fmt's escape for literal ones; the single pair before the end
        // receives the damaged value.
        put_file(p, fmt::format(R"({{"epoch":"e1","acked":"a","cursor":3,"pushed":{}}})", damaged));
        EXPECT_EQ(read_relay_state(p), (State{"e1", "a", 3, std::nullopt})) << damaged;
    }
}

// Links wait at both names the writer uses. It has to remove the temporary one and create a new
// file, since opening it would write into the victim. The rename then replaces the link at the
// final name and not the file it points to.
TEST(RelayState, ReplacedWholeAndDurablyNeverThroughALink) {
    test::TempDir dir;
    const fs::path p = dir / "relay-abc.json";
    planted::Outside outside(dir / "outside");
    const auto before = outside.contents();
    planted::link(dir / "relay-abc.tmp", outside.victim);
    planted::link(p, outside.victim);
    planted::Trace trace(dir.path());
    write_relay_state(p, State{"e1", "", 3});
    // The order is the guarantee. The contents are flushed before the rename, so the final name
    // never refers to unwritten data, and the folder is flushed afterwards so that the rename
    // itself survives a crash.
    EXPECT_EQ(trace.take(), (std::vector<std::string>{"remove relay-abc.tmp", "create relay-abc.tmp", "write relay-abc.tmp",
                                                      "sync relay-abc.tmp", "rename relay-abc.json", "sync_folder ."}));
    EXPECT_EQ(read_relay_state(p), (State{"e1", "", 3}));
    EXPECT_EQ(outside.contents(), before);
    // symlink_status looks at the entry itself. A plain exists or is_regular_file would follow a
    // link and report on its target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "relay-abc.tmp")));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(p)));
    // A state that could not be flushed is not put in place, and the writer is told.
    trace.failing["sync relay-abc.tmp"] = EIO;
    // The simulated failure comes before the rename, so the old file with cursor 3 must still be
    // readable.
    auto failed = write_relay_state(p, State{"e2", "", 4});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text, "Input/output error (os error 5)");
    EXPECT_EQ(read_relay_state(p), (State{"e1", "", 3}));
}

TEST(RelayAppender, WritesOnlyRegularFilesInTheLogFolderAndSyncsThem) {
    test::Root root;
    const RelayConfig cfg = appender_config(root);
    planted::Outside outside(root.dir / "outside");
    const auto before = outside.contents();
    planted::link(root.log("link-1.jsonl"), outside.victim);
    planted::fifo(root.log("pipe-1.jsonl"));
    planted::socket_file(root.log("sock-1.jsonl"));
    for (const char* dev : {"link-1", "pipe-1", "sock-1"}) {
        SCOPED_TRACE(dev);
        // Opening a FIFO can block until its other end is opened, so the call goes through
        // within_limit, which is also given the pipe's path. A plain call could hang the whole
        // run.
        auto n = planted::within_limit([&] { return append_foreign_lines(cfg, {{dev, line("a", "1", 1, 0, dev)}}); },
                                       {root.log("pipe-1.jsonl")});
        ASSERT_FALSE(n);
        EXPECT_EQ(n.error().text, fmt::format("{}.jsonl is not a regular file", dev));
    }
    EXPECT_EQ(outside.contents(), before);

    // What is appended is on the disk before the answer (and the cursor moves past it).
    planted::Trace trace(cfg.log_dir);
    ASSERT_EQ(*append_foreign_lines(cfg, {{"phone-1", line("a", "1", 1, 0, "phone-1")}}), 1u);
    const auto calls = trace.take();
    // The sync has to appear among the recorded calls; its position relative to the others is not
    // checked here.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "sync_data phone-1.jsonl"), calls.end()) << testing::PrintToString(calls);
}

// Checking the log file alone would not be enough, because a link higher up redirects the whole
// path. Each round replaces one level between root and log in a fresh root, and the error names
// that level relative to the root.
TEST(RelayAppender, ALinkInPlaceOfAFolderBelowTheRootIsRefusedAndNothingIsWritten) {
    for (const char* folder : {"apps/qlr/library/log", "apps/qlr/library", "apps"}) {
        SCOPED_TRACE(folder);
        test::Root root;
        const RelayConfig cfg = appender_config(root);
        planted::Outside outside(root.dir / "outside");
        const auto before = outside.contents();
        planted::link(root.dir / folder, outside.dir);
        auto n = append_foreign_lines(cfg, {{"phone-1", line("a", "1", 1, 0, "phone-1")}});
        ASSERT_FALSE(n);
        EXPECT_EQ(n.error().text, fmt::format("{} is a link, not a folder", folder));
        EXPECT_EQ(outside.contents(), before);
    }
}

// The text is the JSON "error" member if that is a string, otherwise the raw body, and either is
// cut to 200 characters. "한" takes three bytes in UTF-8, so a cut at 200 bytes would keep 66 of
// them and break the next after two bytes.
TEST(RelayErrors, StatusTextsCutByCharacters) {
    EXPECT_EQ(status_error(500, R"({"error":"disk full","x":1})").text, "중계 500: disk full");
    const std::string html = "<html>" + std::string(300, 'x') + "</html>";
    // The body is plain ASCII here, so substr counts characters too.
    EXPECT_EQ(status_error(502, html).text, "중계 502: " + html.substr(0, 200));
    std::string hangul;
    for (int i = 0; i < 250; ++i) hangul += "한";
    std::string cut;
    for (int i = 0; i < 200; ++i) cut += "한";
    EXPECT_EQ(status_error(401, hangul).text, "중계 401: " + cut);
    EXPECT_EQ(status_error(401, R"({"error":")" + hangul + "\"}").text, "중계 401: " + cut);
    EXPECT_EQ(status_error(503, R"({"error":5})").text, R"(중계 503: {"error":5})");
    EXPECT_EQ(status_error(404, "").text, "중계 404: ");
    EXPECT_EQ(unreachable("Couldn't connect to server").text, "중계에 닿지 못함: Couldn't connect to server");
}

TEST(RelayPush, BodyGoldenBytes) {
    RelayConfig cfg;
    cfg.device = kDev;
    cfg.server_dataset = "qlr.library";
    const std::string gz = push_body(cfg, {R"({"r":"a","f":"name","v":"가","t":"2024-01-01T00:00:00.000Z/0000/mac-4kq2"})"});
    // Exact bytes are compared, so equal input must always compress to equal output. Other
    // compressor settings can fail here even if the result unpacks to the same text.
    static const char golden[] =
        "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff\xab\x56\x4a\x49\x2d\x53\xb2\x52\xca\x4d\x4c\xd6\x35\xc9\x2e\x34\x52\xd2"
        "\x51\xca\x2f\x28\x56\xb2\x8a\xae\x56\x4a\x01\x52\x4a\x85\x39\x45\x7a\x39\x99\x49\x45\x89\x45\x95\x40\xa9\x9c\xcc"
        "\xbc\x54\xa0\x60\x75\x8c\x52\x51\x8c\x92\x55\x8c\x52\x62\x8c\x92\x4e\x8c\x52\x1a\x98\x9d\x97\x98\x9b\x0a\xe6\x96"
        "\x81\xb9\xaf\x36\x34\x80\x79\x25\x60\x9e\x91\x81\x91\x89\xae\x81\x21\x10\x85\x18\x18\x58\x81\x91\x9e\x81\x81\x41"
        "\x94\x3e\x90\x30\xd0\x87\x59\x1e\xa3\x54\xab\x54\x1b\x5b\x0b\x00\x2b\xb6\x78\x85\x94\x00\x00\x00";
    // The data contains zero bytes, so its length must be given; the one subtracted is the
    // literal's closing NUL.
    EXPECT_EQ(gz, std::string(golden, sizeof golden - 1));
    // The log line travels as a JSON string inside the body, hence the escaped quotes. It is not
    // parsed and rebuilt as an object, which could change its bytes.
    EXPECT_EQ(gzip_decompress(gz),
              R"({"dev":"mac-4kq2","ops":[{"ds":"qlr.library","line":"{\"r\":\"a\",\"f\":\"name\",\"v\":\"가\",\"t\":\"2024-01-01T00:00:00.000Z/0000/mac-4kq2\"}"}]})");
}

// The stamp is returned only if the entire text is one record with usable "r", "f" and "t"
// members.
TEST(RelayLines, RecordStampReadsOnlyWholeRecordLines) {
    const std::string s = "2024-01-01T00:00:00.000Z/0000/ph-1";
    EXPECT_EQ(record_stamp(R"({"r":"a","f":"x","v":1,"t":")" + s + "\"}"), s);
    // The top-level stamp, not the first "t" in the line.
    EXPECT_EQ(record_stamp(R"({"r":"a","f":"x","v":{"t":"2030-01-01T00:00:00.000Z/0000/zz"},"t":")" + s + "\"}"), s);
    EXPECT_EQ(record_stamp(R"({"r":"cindral","f":"x","v":1,"t":")" + s + "\"}"), s);  // a record named "cindral"
    // Parsing as JSON is not enough to pass: a closing "\r" is mere white space to a JSON parser,
    // yet the line is refused. So is a line that carries both header and record members.
    for (const std::string& bad : std::vector<std::string>{
             R"({"cindral":"log","v":2})",
             R"({"cindral":"log","v":1,"r":"a","f":"x","v":1,"t":")" + s + "\"}",
             R"({"r":"a","f":"x","v":1,"t":")" + s + "\"}\n" + R"({"cindral":"log","v":2})",
             R"({"r":"a","f":"x","v":1,"t":")" + s + "\"}\r",
             R"({"r":"a","f":"x","v":1,"t":"2024-01-01"})",
             R"({"r":"a","f":null,"v":1,"t":")" + s + "\"}",
             R"({"r":"a","v":1,"t":")" + s + "\"}",
             "\xEF\xBB\xBF" R"({"r":"a","f":"x","v":1,"t":")" + s + "\"}",
             "",
             "   ",
         })
        EXPECT_FALSE(record_stamp(bad)) << bad;
}

// "seq" is required and must be an integer that fits a signed 64-bit value; 9223372036854775808 is
// one too large. The text members may be absent and then read as empty, but a present one of
// another type, null included, spoils the op. Unknown members are ignored.
TEST(RelayLines, WireOps) {
    auto op = read_wire_op(json::parse(R"({"seq":5,"kind":"op","line":"l","dev":"d","extra":[]})"));
    ASSERT_TRUE(op);
    EXPECT_EQ(op->seq, 5);
    EXPECT_EQ(op->line, "l");
    auto bare = read_wire_op(json::parse(R"({"seq":-3})"));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->kind, "");
    for (const char* bad : {R"({"kind":"op"})", R"({"seq":"5"})", R"({"seq":1.5})", R"({"seq":9223372036854775808})",
                            R"({"seq":1,"line":5})", R"({"seq":1,"dev":null})", "[1]"})
        EXPECT_FALSE(read_wire_op(json::parse(bad))) << bad;
    // One bad element fails the whole array, so a caller never gets a list with silent gaps.
    EXPECT_FALSE(read_wire_ops(json::parse(R"([{"seq":1},{"seq":"x"}])")));
    EXPECT_EQ(read_wire_ops(json::parse(R"([{"seq":1},{"seq":2}])"))->size(), 2u);
}

// The result counts the lines really added, not those offered. The four offered here give 3, since
// p1 comes twice, and they are split by device into files that keep the order of arrival.
TEST(RelayAppender, HeaderFirstStampsOnceOwnAndForgedLinesNever) {
    test::Root root;
    const RelayConfig cfg = appender_config(root);
    const std::string p1 = line("a", "1", 1, 0, "phone-1"), p2 = line("b", "2", 2, 0, "phone-1");
    const std::string t1 = line("c", "3", 3, 0, "tab-2");
    auto n = append_foreign_lines(cfg, {{"tab-2", t1}, {"phone-1", p1}, {"phone-1", p2}, {"phone-1", p1}});
    ASSERT_TRUE(n) << n.error().text;
    EXPECT_EQ(*n, 3u);
    EXPECT_EQ(get_file(root.log("phone-1.jsonl")), header("phone-1") + "\n" + p1 + "\n" + p2 + "\n");
    EXPECT_EQ(get_file(root.log("tab-2.jsonl")), header("tab-2") + "\n" + t1 + "\n");

    // Lines the file already holds add nothing; a file missing its last "\n" gets one first.
    put_file(root.log("tab-2.jsonl"), header("tab-2") + "\n" + t1);
    const std::string t2 = line("d", "4", 4, 0, "tab-2");
    // With nothing new to add the file is left untouched, so even its missing line end is not
    // filled in. That happens only when t2 is appended below.
    EXPECT_EQ(*append_foreign_lines(cfg, {{"tab-2", t1}}), 0u);
    EXPECT_EQ(get_file(root.log("tab-2.jsonl")), header("tab-2") + "\n" + t1);
    EXPECT_EQ(*append_foreign_lines(cfg, {{"tab-2", t2}}), 1u);
    EXPECT_EQ(get_file(root.log("tab-2.jsonl")), header("tab-2") + "\n" + t1 + "\n" + t2 + "\n");

    // Never: this device's own lines, bad device ids, another device's stamp, a header,
    // extra lines, lines without a stamp.
    const std::pair<std::string, std::string> refused[] = {
        {kDev, line("x", "1", 5, 0, kDev)},
        {"Phone-1", line("x", "1", 5, 0, "Phone-1")},
        {std::string(41, 'a'), line("x", "1", 5, 0, std::string(41, 'a'))},
        {"ghost-3", line("x", "1", 5, 0, "phone-1")},
        {"ghost-3", R"({"cindral":"log","v":2,"ds":"qlr.library","dev":"ghost-3"})"},
        {"ghost-3", line("x", "1", 5, 0, "ghost-3") + "\n" + line("y", "1", 6, 0, "ghost-3")},
        {"ghost-3", line("x", "1", 5, 0, "ghost-3") + "\n" + R"({"cindral":"log","v":2})"},
        {"ghost-3", R"({"r":"x","f":"name","v":"no stamp"})"},
    };
    // A refused line counts as 0 in a successful result, unlike a file that is not regular, which
    // makes the call fail.
    for (const auto& pair : refused) EXPECT_EQ(*append_foreign_lines(cfg, {pair}), 0u) << pair.second;
    // The header is not written ahead of the checks: a device with nothing but refused lines gets
    // no file at all.
    EXPECT_FALSE(fs::exists(root.log("ghost-3.jsonl")));
    EXPECT_FALSE(fs::exists(root.log("mac-4kq2.jsonl")));
    EXPECT_FALSE(fs::exists(root.log("Phone-1.jsonl")));
}

// feed adds a chunk of any size and next takes out one finished event, or nothing while the
// closing blank line is still to come. feed returns false once the unfinished text outgrows the
// cap.
TEST(StreamBuffer, EventsSplitJoinedAndCapped) {
    EventBuffer b(1 << 20);
    // The chunk ends inside the field name "data", so lines must be put together across chunks
    // before they are read.
    ASSERT_TRUE(b.feed("event: op\nda"));
    EXPECT_FALSE(b.next());
    ASSERT_TRUE(b.feed("ta: {\"seq\":1,\n"));
    ASSERT_TRUE(b.feed("data: \"line\":\"x\"}\r\n\nevent: hint\ndata: {\"seq\":2}\n\n: comment\n\n"));
    auto e1 = b.next();
    ASSERT_TRUE(e1);
    EXPECT_EQ(e1->name, "op");
    EXPECT_EQ(e1->data, "{\"seq\":1,\"line\":\"x\"}");  // two data lines joined without a break
    auto e2 = b.next();
    ASSERT_TRUE(e2);
    EXPECT_EQ(e2->name, "hint");
    // The block with just a comment still comes out as an event, with an empty name, so callers
    // must expect such events.
    auto e3 = b.next();
    ASSERT_TRUE(e3);
    EXPECT_EQ(e3->name, "");
    EXPECT_FALSE(b.next());

    // A Hangul character split between chunks arrives whole; an invalid byte is replaced.
    EventBuffer k(1 << 20);
    const std::string han = "한";  // ED 95 9C
    // Each chunk carries one byte of the character. Decoding chunk by chunk would replace all
    // three, so the bytes must be joined first; "\xff" never occurs in UTF-8 and becomes U+FFFD.
    ASSERT_TRUE(k.feed("event: op\ndata: " + han.substr(0, 1)));
    ASSERT_TRUE(k.feed(han.substr(1, 1)));
    ASSERT_TRUE(k.feed(han.substr(2) + "\xff\n\n"));
    auto e = k.next();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->data, han + "\xEF\xBF\xBD");

    // "event:" without its blank and other fields are not read; the last name counts.
    EventBuffer f(1 << 20);
    f.feed("event:op\nid: 3\nevent: x\nevent: hint\ndata:{}\n\n");
    auto g = f.next();
    EXPECT_EQ(g->name, "hint");
    EXPECT_EQ(g->data, "");

    EventBuffer capped(64);
    // 60 bytes stay under the cap of 64, and the next 10 make 70 with no event finished.
    EXPECT_TRUE(capped.feed(std::string(60, 'x')));
    EXPECT_FALSE(capped.feed(std::string(10, 'x')));

    // Line ends rewritten to CRLF on the way (a proxy): the events still end at their blank
    // line, also when a chunk ends between the carriage return and the line feed, and a
    // whole one counts as complete past the cap.
    EventBuffer crlf(1 << 20);
    ASSERT_TRUE(crlf.feed("event: op\r\ndata: {\"seq\":1}\r\n\r"));
    // The final carriage return does not yet make a blank line; the event is held until its line
    // feed arrives.
    EXPECT_FALSE(crlf.next());
    ASSERT_TRUE(crlf.feed("\nevent: hint\r\ndata: {\"seq\":2}\r\n\r\n"));
    auto c1 = crlf.next();
    ASSERT_TRUE(c1);
    EXPECT_EQ(c1->name, "op");
    EXPECT_EQ(c1->data, "{\"seq\":1}");
    auto c2 = crlf.next();
    ASSERT_TRUE(c2);
    EXPECT_EQ(c2->name, "hint");
    EXPECT_EQ(c2->data, "{\"seq\":2}");
    EXPECT_FALSE(crlf.next());
    // No stray line feed may be left behind, or it would count towards the cap and stand in front
    // of the next event.
    EXPECT_EQ(crlf.size(), 0u);

    EventBuffer crlf_capped(16);
    // The text is 11 + 10 + 2 = 23 bytes against a cap of 16, yet it is accepted because the event
    // in it is complete.
    EXPECT_TRUE(crlf_capped.feed("event: op\r\ndata: {}\r\n\r\n"));
    EXPECT_TRUE(crlf_capped.next());
}

// The delay doubles until it meets the limit: 32 would give 64 and becomes 60, where it stays. The
// caller keeps the current value, and it is recorded before each step, so the first wait is the
// starting value 1.
TEST(StreamBackoff, Schedule) {
    int b = 1;
    std::vector<int> seen;
    for (int i = 0; i < 9; ++i) {
        seen.push_back(b);
        b = next_backoff(b, 60);
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 4, 8, 16, 32, 60, 60, 60}));
}

}  // namespace
}  // namespace qlr::relay
