/*
 * Sends commands through an in-process app and compares the captured answer or error text, then
 * tests the parts under the commands directly: reading typed arguments, resolving the library's
 * path and writing answers as JSON. Error texts are compared word for word, so rewording one means
 * changing it here too. For answers, the JSON library's own output is the reference, and any byte
 * that differs is a failure.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "lib/dispatch.hpp"
#include "lib/inline_commands.hpp"
#include "support/dispatch.hpp"

using namespace qlr;

namespace {

// The app lives only for this call and callers read the result at once, so the answer must be in
// place when the send returns. The last flag marks the arguments as a bytes payload instead of
// JSON.
std::shared_ptr<test::Capture> call(std::string name, std::string args = "{}", bool bytes = false) {
    test::InlineApp app;
    return test::send(app, std::move(name), std::move(args), bytes);
}

}  // namespace

TEST(Dispatch, NamesMatchExactly) {
    EXPECT_EQ(call("app_platform")->ok->json_text(), "\"linux\"");
    // One near miss of each sort: other case, a leading space, one letter too many, one too few,
    // and nothing at all.
    for (const char* name : {"App_platform", " app_platform", "app_platformx", "app_platfor", "", "APP_PLATFORM"})
        EXPECT_EQ(call(name)->err, "<unknown command>") << name;
}

TEST(Dispatch, TableNamesAreUniqueAndInRange) {
    std::set<std::string_view> seen;
    for (const auto& c : command_table()) {
        EXPECT_TRUE(seen.insert(c.name).second) << c.name;
        // Both bounds are inclusive, so a new command whose name has 8 or 21 letters fails here.
        EXPECT_GE(c.name.size(), 9u) << c.name;
        EXPECT_LE(c.name.size(), 20u) << c.name;
    }
}

TEST(Dispatch, MissingArgumentNamesKeyAndCommand) {
    EXPECT_EQ(call("keep_awake", "{}")->err,
              "invalid args `on` for command `keep_awake`: command keep_awake missing required key on");
    EXPECT_EQ(call("keep_awake", R"({"on":true})")->ok->json_text(), "null");
    // A bytes payload has no keys to look in, so the same missing key is reported with a different
    // reason.
    EXPECT_EQ(call("keep_awake", "[]", true)->err,
              "invalid args `on` for command `keep_awake`: command keep_awake expected a value for key on but the "
              "IPC call used a bytes payload");
}

TEST(Args, TypeRules) {
    struct Case {
        const char* json;
        bool ok;
    };
    // u32: whole numbers in range only.
    for (auto [json, ok] : std::initializer_list<Case>{{"7", true},
                                                       {"0", true},
                                                       {"4294967295", true},
                                                       {"4294967296", false},
                                                       {"-1", false},
                                                       {"1.5", false},
                                                       {"\"12\"", false},
                                                       {"null", false},
                                                       {"true", false}}) {
        // Each value is set into a small object, so "7" is read from {"sort":7}. The range ends at
        // 4294967295; one more is refused, not wrapped to 0.
        Args a("yt_comments", nlohmann::json::parse(std::string(R"({"sort":)") + json + "}"));
        auto r = a.u32("sort");
        EXPECT_EQ(r.has_value(), ok) << json;
        if (!ok) {
            EXPECT_TRUE(r.error().text.starts_with("invalid args `sort` for command `yt_comments`: ")) << json;
        }
    }
    // The id is the largest unsigned 64-bit number. A double could not hold it exactly, so the
    // check fails if the value passes through one on the way.
    Args big("ai_cancel", nlohmann::json::parse(R"({"id":18446744073709551615,"neg":-3,"frac":2.5})"));
    EXPECT_EQ(*big.u64("id"), 18446744073709551615ull);
    EXPECT_FALSE(big.u64("neg"));
    EXPECT_FALSE(big.u64("frac"));

    Args a("x_command", nlohmann::json::parse(R"({"s":"v","n":5,"list":["a","b"],"mixed":["a",1],"nul":null})"));
    EXPECT_EQ(*a.text("s"), "v");
    EXPECT_EQ(a.text("n").error().text, "invalid args `n` for command `x_command`: invalid type: integer `5`, expected a string");
    EXPECT_EQ(*a.texts("list"), (std::vector<std::string>{"a", "b"}));
    // One element of the wrong type refuses the whole list; the strings beside it are not returned
    // on their own.
    EXPECT_FALSE(a.texts("mixed"));
    EXPECT_FALSE(a.text("nul"));
    // Null and a missing key both succeed with an empty optional, while a value of another type is
    // an error. That makes two layers: the first star opens the result, the second the optional.
    EXPECT_EQ(*a.opt_text("nul"), std::nullopt);
    EXPECT_EQ(*a.opt_text("absent"), std::nullopt);
    EXPECT_EQ(**a.opt_text("s"), "v");
    EXPECT_FALSE(a.opt_text("n"));
    EXPECT_EQ(*a.opt_array("nul"), std::nullopt);
    EXPECT_FALSE(a.opt_array("s"));
}

TEST(Dispatch, TakeOpenedIsAlwaysEmpty) {
    EXPECT_EQ(call("take_opened")->ok->json_text(), "[]");
    EXPECT_EQ(call("take_opened")->ok->json_text(), "[]");
}

TEST(ResolveLibraryPath, Cases) {
    auto dir = std::filesystem::temp_directory_path() / "qlr-resolve-test";
    // This folder has to exist on disk, because its name alone looks like a file with an
    // extension. Only as a real folder does it get the default file name added.
    std::filesystem::create_directories(dir / "folder.d");
    std::optional<std::filesystem::path> home = "/home/u";
    struct Case {
        std::string raw;
        std::optional<std::filesystem::path> home;
        std::string want;  // "!" prefix: an error text
    };
    // A path whose last part has an extension is taken as the file itself; otherwise
    // quillora.jsonl is added. So "~/Music" becomes /home/u/Music/quillora.jsonl, and the leading
    // dot of "/data/.hidden" does not count as an extension. In "~//abs/x.jsonl" what follows "~/"
    // is itself absolute and takes the place of the home folder. The home folder is needed only
    // for paths with a tilde, so "/abs/x.jsonl" resolves without one.
    const std::vector<Case> cases = {
        {"   \t\n", home, "!경로가 비어 있습니다"},
        {"  /music/lib.jsonl  ", home, "/music/lib.jsonl"},
        {"~", home, "/home/u/quillora.jsonl"},
        {"~/", home, "/home/u/quillora.jsonl"},
        {"~/Music", home, "/home/u/Music/quillora.jsonl"},
        {"~/Music/lib.json", home, "/home/u/Music/lib.json"},
        {"~//abs/x.jsonl", home, "/abs/x.jsonl"},
        {"~bob/x.jsonl", home, "!절대 경로(또는 ~/…)를 입력하세요"},
        {"music/x.jsonl", home, "!절대 경로(또는 ~/…)를 입력하세요"},
        {"/data/.hidden", home, "/data/.hidden/quillora.jsonl"},
        {"/data/name.", home, "/data/name."},
        {"/data/..", home, "/data/../quillora.jsonl"},
        {"/data/dir/", home, "/data/dir/quillora.jsonl"},
        {"/music.d/lib", home, "/music.d/lib/quillora.jsonl"},  // a dot of a folder above is no extension
        {"/music.d/lib.v2/.", home, "/music.d/lib.v2/."},
        {"/" + std::string(1 << 20, 'a'), home, "/" + std::string(1 << 20, 'a') + "/quillora.jsonl"},
        {"/a.b/" + std::string(1 << 20, 'c') + ".jsonl", home, "/a.b/" + std::string(1 << 20, 'c') + ".jsonl"},
        {dir.string() + "/folder.d", home, dir.string() + "/folder.d/quillora.jsonl"},
        {"~", std::nullopt, "!home dir unknown"},
        {"~/x.jsonl", std::nullopt, "!home dir unknown"},
        {"/abs/x.jsonl", std::nullopt, "/abs/x.jsonl"},
    };
    for (const auto& c : cases) {
        auto r = resolve_library_path(c.raw, c.home);
        if (c.want.starts_with('!')) {
            // Stops here if a path came back, since there would be no error to read on the next
            // line.
            ASSERT_FALSE(r) << c.raw;
            EXPECT_EQ(r.error().text, c.want.substr(1)) << c.raw;
        } else {
            ASSERT_TRUE(r) << c.raw << ": " << r.error().text;
            EXPECT_EQ(*r, c.want) << c.raw;
        }
    }
    std::filesystem::remove_all(dir);
}

TEST(Answer, TextsSerializeLikeTheGeneralWriter) {
    // "cut" ends after two bytes of a three-byte character, and the text with a NUL inside needs
    // its length given.
    for (std::string s : {std::string(""), std::string("plain"), std::string("q\"b\\s/"), std::string("\n\r\t\b\f"),
                          std::string("\x01\x1f\x7f", 3), std::string("가사 ✓ 🎵"), std::string("a\0b", 3),
                          std::string("bad \xff utf8"), std::string("cut \xea\xb0")}) {
        nlohmann::json v = s;
        EXPECT_EQ(Answer::of(v).json_text(), v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) << s;
    }
}

// A transport may hand a text answer over as it is only where the JSON says the same text:
// never for bytes that are not UTF-8, which the JSON replaces.
TEST(Answer, KeepsTheTextItselfOnlyWhereItIsUtf8) {
    struct Case {
        std::string text;
        bool kept;
    };
    for (const Case& c : std::vector<Case>{{"", true},
                                           {"q\"b\\s/ \n", true},
                                           {"가사 ✓ 🎵", true},
                                           {std::string("a\0b", 3), true},
                                           {"bad \xff utf8", false},
                                           {"cut \xea\xb0", false},
                                           {"surrogate \xed\xa0\x80", false}}) {
        // The bytes ed a0 80 have the shape of a three-byte character but stand for a surrogate,
        // which UTF-8 does not allow, so that text is not kept.
        const Answer a = Answer::text(c.text);
        EXPECT_EQ(a.is_text, c.kept) << testing::PrintToString(c.text);
        if (c.kept) EXPECT_EQ(a.plain_text, c.text);
        // The JSON form must be right in both cases; only the shortcut of keeping the text depends
        // on valid UTF-8.
        EXPECT_EQ(a.json_text(), nlohmann::json(c.text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    EXPECT_FALSE(Answer::of(nlohmann::json::array()).is_text);
}

// The text writer replaces the JSON library's serializer for string answers, so its bytes
// must be the library's, including where the text is not UTF-8.
TEST(Answer, TextWriterMatchesTheJsonLibrary) {
    auto library = [](const std::string& s) {
        return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    std::vector<std::string> texts = {
        "\xe2\x80\xa8 line and paragraph separators \xe2\x80\xa9", "astral \xf0\x9f\x8e\xb5\xf0\x9f\x98\x80",
        "\xef\xbf\xbd\xef\xbb\xbf", std::string("\0\0", 2), "\\\\\"\"", "\x7f\x80", "overlong \xc0\x80",
        "surrogate \xed\xa0\x80", "past the last \xf4\x90\x80\x80", "lone \x80 continuation", "\xf5\xff\xfe",
        "cut at the end \xf0\x9f\x8e", "cut inside \xe2\x80x", "\xe2\x28\xa1",
    };
    // Each byte value as a text of its own: 0 to 127 are valid characters, while 128 to 255 are
    // never valid alone.
    for (int c = 0; c < 256; ++c) texts.emplace_back(1, static_cast<char>(c));
    // Escapes on every side of the word-sized steps over plain text.
    for (char special : {'"', '\\', '\n', '\x01', '\x1f', '\x80'})
        for (size_t at = 0; at < 20; ++at) {
            // The special byte lands twice. With at = 3 it stands at positions 3 and 4, side by
            // side; with at = 19 the remainder is 0, so it stands first and last in the 20 bytes.
            std::string s(19, 'a');
            s[at % 19] = special;
            texts.push_back(s.substr(0, at) + std::string(1, special) + s.substr(at));
        }
    // Random texts drawn mostly from the bytes that matter.
    const std::string pool = std::string("\"\\/\b\f\n\r\t\x01\x1f\x20\x7f\x80\xbf\xc2\xe0\xed\xf0\xf4\xff", 20) + "a가";
    std::uint32_t seed = 7;
    // The arithmetic wraps at 32 bits, and the fixed seed gives the same texts on every run.
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (int n = 0; n < 20000; ++n) {
        std::string s(next() % 40, ' ');
        // The low bits of such a generator repeat after a few steps, so they are shifted out
        // before picking a byte. The three bytes of 가 are drawn separately and seldom form the
        // character again.
        for (char& ch : s) ch = pool[(next() >> 8) % pool.size()];
        texts.push_back(std::move(s));
    }
    for (const std::string& s : texts) {
        const std::string want = library(s);
        // A string can become an answer directly or by way of a JSON value, and both routes must
        // write the same bytes.
        ASSERT_EQ(Answer::text(s).json_text(), want) << testing::PrintToString(s);
        ASSERT_EQ(Answer::of(nlohmann::json(s)).json_text(), want) << testing::PrintToString(s);
    }
}
