/*
 * Checks which commands and addresses the page is allowed to use, and how its bridge calls are
 * taken apart. The capability tests question the builtin table and small tables fed to
 * Capabilities::parse; split_plugin_command yields the same kind of group and command pair that
 * granted() takes. On the bridge side, split_call cuts the raw bytes into address, head and
 * arguments, and parse_bridge_message reads such a head as key, name and flags. Malformed input
 * has to be refused with a false result rather than half accepted.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "shell/bridge_script.hpp"
#include "shell/bridge_wire.hpp"
#include "shell/capabilities.hpp"

using namespace qlr::shell;

TEST(Capabilities, BuiltinTableGrantsExactlyThePageReach) {
    const auto& caps = Capabilities::builtin();
    struct Case {
        const char* group;
        const char* command;
        bool granted;
    };
    // The refused rows guard against the table growing by accident. An unknown group or an empty
    // one simply answers false.
    for (auto [g, c, want] : std::initializer_list<Case>{
             {"event", "listen", true},
             {"event", "emit_to", true},
             {"window", "set_title", true},
             {"window", "start_dragging", true},
             {"window", "toggle_maximize", true},
             {"window", "internal_toggle_maximize", true},
             {"window", "set_fullscreen", true},
             {"window", "is_maximized", true},
             {"window", "inner_size", true},
             {"window", "set_size", false},
             {"window", "close", false},
             {"window", "hide", false},
             {"window", "set_position", false},
             {"clipboard-manager", "read_text", true},
             {"clipboard-manager", "write_text", true},
             {"clipboard-manager", "write_html", false},
             {"clipboard-manager", "write_image", false},
             {"clipboard-manager", "clear", false},
             {"dialog", "open", true},
             {"dialog", "save", true},
             {"dialog", "message", true},
             {"opener", "open_url", true},
             {"opener", "reveal_item_in_dir", true},
             {"opener", "open_path", false},
             {"window-state", "save_window_state", false},
             {"window-state", "restore_state", false},
             {"window-state", "filename", false},
             {"path", "join", true},
             {"menu", "popup", true},
             {"webview", "internal_toggle_devtools", true},
             {"webview", "print", false},
             {"nosuch", "thing", false},
             {"", "listen", false},
         })
        EXPECT_EQ(caps.granted(g, c), want) << g << "|" << c;
}

TEST(Capabilities, OpenerScope) {
    const auto& caps = Capabilities::builtin();
    for (const char* ok : {"https://example.com/x?y", "http://a", "mailto:someone@example.com", "tel:+821012345678"})
        EXPECT_TRUE(caps.url_in_opener_scope(ok)) << ok;
    // The scheme is compared exactly as written from the first character, so capitals or a leading
    // space already put an address out of scope.
    for (const char* no : {"file:///etc/passwd", "javascript:alert(1)", "data:text/html,x", "ftp://host/",
                           "HTTPS://example.com", " https://example.com", "app://localhost/", ""})
        EXPECT_FALSE(caps.url_in_opener_scope(no)) << no;
}

TEST(Capabilities, MalformedOrUnknownPermissionsAreRejected) {
    EXPECT_FALSE(Capabilities::parse("not json"));
    EXPECT_FALSE(Capabilities::parse(R"({"groups":{},"permissions":["nosuch:default"]})"));
    // Group g declares only the command a, so allow-b names nothing and the whole table is refused
    // instead of the entry being skipped.
    EXPECT_FALSE(Capabilities::parse(R"({"groups":{"g":{"commands":["a"]}},"permissions":["g:allow-b"]})"));
    // Permission names use dashes where commands use underscores, so allow-do-it grants do_it. The
    // command other is declared but neither allowed nor in the default set, so it stays refused.
    auto one = Capabilities::parse(R"({"groups":{"g":{"commands":["do_it","other"],"default":[]}},
                                       "permissions":["g:allow-do-it"]})");
    ASSERT_TRUE(one);
    EXPECT_TRUE(one->granted("g", "do_it"));
    EXPECT_FALSE(one->granted("g", "other"));
    // The names cover both the allow and the deny form of a declared command, whether or not it is
    // granted.
    auto names = one->permission_names("g");
    EXPECT_NE(std::ranges::find(names, "deny-do-it"), names.end());
    EXPECT_NE(std::ranges::find(names, "allow-other"), names.end());
}

TEST(Capabilities, PluginNames) {
    std::string g, c;
    EXPECT_TRUE(split_plugin_command("plugin:opener|open_url", g, c));
    EXPECT_EQ(g, "opener");
    EXPECT_EQ(c, "open_url");
    // Each of these lacks one needed piece: the prefix, the bar, the group or the command.
    for (const char* bad : {"opener|open_url", "plugin:opener", "plugin:|x", "plugin:x|", "app_platform"})
        EXPECT_FALSE(split_plugin_command(bad, g, c)) << bad;
}

TEST(Bridge, MessagesSplitIntoKeyNameFlagAndArguments) {
    BridgeMessage m;
    // The head is three lines: the key, the name as a JSON string, and 0 or 1 for bytes. The
    // arguments are passed on as raw JSON text, so their \n escape stays two characters.
    ASSERT_TRUE(parse_bridge_message("k3y\n\"store_write\"\n0", "{\"text\":\"a\\nb\"}", m));
    EXPECT_EQ(m.key, "k3y");
    EXPECT_EQ(m.name, "store_write");
    EXPECT_FALSE(m.bytes);
    EXPECT_EQ(m.args_json, "{\"text\":\"a\\nb\"}");
    EXPECT_FALSE(m.background);
    // The newline in this name is still an escape when the head is split into lines, and becomes a
    // real one only when the name is decoded.
    ASSERT_TRUE(parse_bridge_message("k\n\"odd\\nname\"\n1", "null", m));
    EXPECT_EQ(m.name, "odd\nname");
    EXPECT_TRUE(m.bytes);
    ASSERT_TRUE(parse_bridge_message("k\n\"caf\xc3\xa9 \\u00e9\"\n0", "{}", m));
    EXPECT_EQ(m.name, "caf\xc3\xa9 \xc3\xa9");
    // A background fill says so after the flag; nothing else reads as one.
    struct Lane {
        const char* head;
        bool bytes, background;
    };
    // Only a lowercase b on a line of its own marks the background. The same m is reused, so the
    // third case also shows that flags set by the second are cleared.
    for (const Lane& c : {Lane{"k\n\"yt_video_meta\"\n0\nb", false, true}, Lane{"k\n\"x\"\n1\nb", true, true},
                          Lane{"k\n\"x\"\n0\nB", false, false}, Lane{"k\n\"x\"\n0b", false, false}}) {
        ASSERT_TRUE(parse_bridge_message(c.head, "{}", m)) << c.head;
        EXPECT_EQ(m.bytes, c.bytes) << c.head;
        EXPECT_EQ(m.background, c.background) << c.head;
    }
    // Not JSON strings: a raw control character, a quote inside, a lone quote, bytes that are not UTF-8.
    for (const char* bad : {"", "k", "k\n\"x\"", "k\nnot-json\n0", "k\n5\n0", "k\n\"a\tb\"\n0", "k\n\"a\"b\"\n0",
                            "k\n\"\n0", "k\n\"\xff\"\n0", "k\n\"x\n0"})
        EXPECT_FALSE(parse_bridge_message(bad, "{}", m)) << bad;
}

TEST(Bridge, CallBytesSplitIntoAddressHeadAndArguments) {
    namespace wire = qlr::shell::wire;
    const std::string address = "app://localhost/index.html", head = "k\n\"x\"\n0";
    // The length 19 is 14 bytes of JSON, one NUL and "tail"; without it the string would stop at
    // the NUL.
    const std::string args("{\"a\":\"\\u0000\"}\0tail", 19);
    std::string bytes(2 * wire::kLengthBytes + address.size() + head.size(), '\0');
    // put_part returns the position after the part it wrote, so calls chain. The arguments carry
    // no length and run to the end of the bytes.
    char* at = wire::put_part(wire::put_part(bytes.data(), address), head);
    ASSERT_EQ(at, bytes.data() + bytes.size());
    bytes += args;
    std::string_view a, h, rest;
    ASSERT_TRUE(wire::split_call(bytes, a, h, rest));
    EXPECT_EQ(a, address);
    EXPECT_EQ(h, head);
    EXPECT_EQ(rest, args);
    // Empty parts and a length past the end.
    std::string empty(2 * wire::kLengthBytes, '\0');
    ASSERT_TRUE(wire::split_call(empty, a, h, rest));
    EXPECT_TRUE(a.empty() && h.empty() && rest.empty());
    // Any cut inside the two lengths or their parts must fail. The loop stops short of the full
    // size, since a call ending right after the head is valid with empty arguments.
    for (std::size_t cut = 0; cut < 2 * wire::kLengthBytes + address.size() + head.size(); ++cut)
        EXPECT_FALSE(wire::split_call(std::string_view(bytes).substr(0, cut), a, h, rest)) << cut;
    std::string huge = bytes;
    // This raises the address length far beyond the bytes that are there.
    huge[3] = '\x7f';
    EXPECT_FALSE(wire::split_call(huge, a, h, rest));
}

TEST(Bridge, KeyStaysInsideTheScript) {
    auto js = bridge_script("0123456789abcdef0123456789abcdef");
    EXPECT_NE(js.find("'0123456789abcdef0123456789abcdef'"), std::string::npos);
    // A placeholder left over would mean a place in the script that never received the key.
    EXPECT_EQ(js.find("@KEY@"), std::string::npos);
}
