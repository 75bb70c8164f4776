// The security-tool keychain against a fake tool that records how it was run.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "core/digest.hpp"
#include "secrets/child_process.hpp"
#include "secrets/keychain.hpp"
#include "secrets/security_tool.hpp"

namespace qlr {
namespace {

namespace fs = std::filesystem;

// Records every run as argv.N (arguments separated by NUL bytes) and stdin.N. A lookup prints
// items/<service> when that file exists and fails like the real tool otherwise; the
// interactive mode answers with the files status and stderr when they exist.
constexpr const char* kFakeTool = R"SH(#!/bin/sh
d=$(dirname "$0")
n=$(( $(cat "$d/count") + 1 ))
echo "$n" > "$d/count"
for a in "$@"; do printf '%s\0' "$a"; done > "$d/argv.$n"
cat > "$d/stdin.$n"
if [ "$1" = find-generic-password ]; then
  if [ -f "$d/items/$5" ]; then cat "$d/items/$5"; exit 0; fi
  echo "security: SecKeychainSearchCopyNext: The specified item could not be found in the keychain." >&2
  exit 44
fi
if [ -f "$d/stderr" ]; then cat "$d/stderr" >&2; fi
if [ -f "$d/status" ]; then exit "$(cat "$d/status")"; fi
exit 0
)SH";

// A path that cannot be opened reads as an empty string, so a run that was never recorded looks
// like one with no arguments and no input.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void spit(const fs::path& p, std::string_view s) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << s;
}

// Every test gets its own directory with the fake tool, its run counter and its items, because the
// script keeps its records beside itself. The installed backend is shared by the free keychain
// functions, so each test puts in its own and TearDown takes it out again.
class SecurityTool : public testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "qlr-security-XXXXXX").string();
        // mkdtemp writes the generated name over the X's, so it needs the string's own writable
        // buffer; dir is taken from it only afterwards.
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        fs::create_directory(dir / "items");
        // The script adds one to this number before it records anything, so the first run is
        // number 1 and writes argv.1 and stdin.1.
        spit(dir / "count", "0\n");
        spit(dir / "security", kFakeTool);
        fs::permissions(dir / "security", fs::perms(0755));
        install_keychain_backend(std::make_shared<SecurityToolKeychain>((dir / "security").string()));
    }
    void TearDown() override {
        install_keychain_backend(nullptr);
        fs::remove_all(dir);
    }

    int runs() { return std::stoi(slurp(dir / "count")); }
    std::vector<std::string> argv(int n) {
        std::string raw = slurp(dir / fmt::format("argv.{}", n));
        std::vector<std::string> out;
        size_t start = 0;
        // Each argument ends with a NUL, so empty ones survive: "-i", "-p" and "" are stored as
        // -i, NUL, -p, NUL, NUL and come back as three entries.
        for (size_t at; (at = raw.find('\0', start)) != std::string::npos; start = at + 1)
            out.push_back(raw.substr(start, at - start));
        return out;
    }
    std::string stdin_of(int n) { return slurp(dir / fmt::format("stdin.{}", n)); }
    // Other processes can list a program's arguments, so a secret must not show up there. Only
    // runs counted so far are searched, so call this after the save.
    void no_argv_holds(std::string_view secret) {
        for (int n = 1; n <= runs(); ++n)
            for (const auto& a : argv(n)) EXPECT_EQ(a.find(secret), std::string::npos) << "run " << n << ": " << a;
    }

    fs::path dir;
};

using Args = std::vector<std::string>;

TEST_F(SecurityTool, LookupRunsFindWithTheItemAttributes) {
    spit(dir / "items/Quillora-github", "ghp_abc\n");
    EXPECT_EQ(security_find_password("Quillora-github", "github"), "ghp_abc");
    ASSERT_EQ(runs(), 1);
    // The fake tool reads the service from its fifth argument, so this order also decides which
    // items file answers.
    EXPECT_EQ(argv(1), (Args{"find-generic-password", "-a", "github", "-s", "Quillora-github", "-w"}));
    // The script copies its input until it ends, so a lookup must close the child's stdin or the
    // run would never finish.
    EXPECT_EQ(stdin_of(1), "");
}

TEST_F(SecurityTool, ReadFallbackAsksTheServicesInOrder) {
    // Only the third service has an item. The two before it exit with 44, which moves the lookup
    // on, and the spaces around the key are trimmed.
    spit(dir / "items/Harrowmint-OpenRouter", "  sk-or-1  \n");
    EXPECT_EQ(keychain_get("openrouter"), "sk-or-1");
    ASSERT_EQ(runs(), 3);
    EXPECT_EQ(argv(1)[4], "Quillora-openrouter");
    EXPECT_EQ(argv(2)[4], "Pebblewick-openrouter");
    EXPECT_EQ(argv(3)[4], "Harrowmint-OpenRouter");
    EXPECT_EQ(key_origin("openrouter"), KeyOrigin::Vel);

    // The first key found ends the lookup.
    spit(dir / "items/Quillora-openrouter", "mine");
    // With the counter back at 0 the next run is number 1 again and overwrites the first record.
    spit(dir / "count", "0\n");
    EXPECT_EQ(keychain_get("openrouter"), "mine");
    EXPECT_EQ(runs(), 1);
}

TEST_F(SecurityTool, SaveFeedsTheKeyOnStandardInputOnly) {
    // The quote, spaces, semicolon and hash could end or split a word if the key were written raw;
    // as hex it is one plain word.
    const std::string key = "ghp_S3cret\"; touch /tmp/owned #";
    ASSERT_TRUE(keychain_set("github", "  " + key + "\n"));
    ASSERT_EQ(runs(), 1);
    EXPECT_EQ(argv(1), (Args{"-i", "-p", ""}));
    // The hex is taken from the trimmed key, without the spaces and newline passed to
    // keychain_set.
    EXPECT_EQ(stdin_of(1), "add-generic-password -U -a github -s Quillora-github -X " + to_hex(key) + "\n");
    no_argv_holds(key);
    // Hex is trivially turned back into the key, so it has to stay out of the arguments too.
    no_argv_holds(to_hex(key));
    no_argv_holds("S3cret");
}

TEST_F(SecurityTool, AccountWordsAreQuotedOrRefused) {
    // The space forces quotes around both words, and the key "k" is byte 0x6b, hence 6b.
    EXPECT_EQ(SecurityToolKeychain::save_command("Quillora-aiprov:my model", "aiprov:my model", "k"),
              "add-generic-password -U -a \"aiprov:my model\" -s \"Quillora-aiprov:my model\" -X 6b\n");
    EXPECT_EQ(SecurityToolKeychain::save_command("Quillora--U", "-U", "k"),
              "add-generic-password -U -a \"-U\" -s Quillora--U -X 6b\n");
    // A newline would end the command and start another on the tool's input, so such names are
    // refused while the command is built, before a child starts.
    for (const char* bad : {"a\"b", "a\\b", "a\nadd-generic-password", "tab\there"}) {
        EXPECT_EQ(SecurityToolKeychain::save_command(std::string("Quillora-") + bad, bad, "k"), std::nullopt) << bad;
        auto r = keychain_set(bad, "k");
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().text.starts_with("Keychain save failed: ")) << r.error().text;
    }
    EXPECT_EQ(runs(), 0);  // nothing was handed to the tool
}

TEST_F(SecurityTool, RefusedSaveAnswersTheToolsErrorOutput) {
    spit(dir / "status", "45\n");
    spit(dir / "stderr", "security: SecKeychainItemCreateFromContent (<default>): User interaction is not allowed.\n");
    auto r = keychain_set("deepl", "dk-1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text,
              "Keychain save failed: security: SecKeychainItemCreateFromContent (<default>): User interaction is not "
              "allowed.");
    // The interactive mode can end well after a failed command: its error output still tells.
    spit(dir / "status", "0\n");
    // The stderr file from the first save is still there, so only the exit status differs.
    r = keychain_set("deepl", "dk-1");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text.starts_with("Keychain save failed: security: "));
}

TEST_F(SecurityTool, BlankKeyAndClearDeleteTheOwnItem) {
    // A key that trims to nothing is treated as a delete, which is why both runs have the same
    // arguments.
    ASSERT_TRUE(keychain_set("relay", " \n "));
    keychain_delete("relay");
    ASSERT_EQ(runs(), 2);
    // Only the Quillora service is named; items under the older fallback services stay and can
    // still be found by a lookup.
    const Args del{"delete-generic-password", "-a", "relay", "-s", "Quillora-relay"};
    EXPECT_EQ(argv(1), del);
    EXPECT_EQ(argv(2), del);
}

TEST_F(SecurityTool, MissingToolMeansNoKeyAndAnUnreachableSave) {
    install_keychain_backend(std::make_shared<SecurityToolKeychain>((dir / "no-such-tool").string()));
    // A tool that cannot be started reads as "no key" and deletes quietly; only the save reports
    // it.
    EXPECT_EQ(keychain_get("github"), std::nullopt);
    keychain_delete("github");
    auto r = keychain_set("github", "ghp_x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "security add-generic-password: No such file or directory (os error 2)");
}

TEST(ChildProcess, LargeOutputsAndUnreadInputDoNotHang) {
    // Both outputs exceed the usual 64 KiB pipe buffer, so the parent must drain them together:
    // waiting for the exit first, or reading err to its end before out, would block forever.
    auto big = run_child("/bin/sh", {"-c", "head -c 300000 /dev/zero; head -c 200000 /dev/zero >&2; exit 3"}, {});
    ASSERT_TRUE(big);
    EXPECT_EQ(big->status, 3);
    EXPECT_EQ(big->out.size(), 300000u);
    EXPECT_EQ(big->err.size(), 200000u);

    // A child that ends without reading its input must not take the program down with SIGPIPE.
    auto early = run_child("/bin/true", {}, std::string(4 << 20, 'k'));
    // 4 << 20 is 4 MiB, more than the pipe takes, so the write is cut off by the child's exit.
    // That is not an error: the child's own status still comes back.
    ASSERT_TRUE(early);
    EXPECT_EQ(early->status, 0);

    auto echo = run_child("/bin/cat", {}, "through stdin");
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->out, "through stdin");

    // A program that cannot be started gives an errno value as the error, not a result with an
    // exit status.
    EXPECT_EQ(run_child("/nonexistent/tool", {}, {}).error(), ENOENT);
}

}  // namespace
}  // namespace qlr
