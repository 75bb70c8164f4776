// The keychain rules above the backends, and the keychain commands, on the in-memory keychain.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "commands/secrets.hpp"
#include "secrets/keychain.hpp"
#include "secrets/memory_keychain.hpp"
#include "support/dispatch.hpp"

namespace qlr {
namespace {

using nlohmann::json;

// Each test gets a fresh in-memory keychain, installed as the backend before the body and taken
// out afterwards. Tests put items straight into mem under a full service name, which skips the
// trimming and the NUL checks, and then read through keychain_get or a command to see the rules
// applied. Saves go the other way: in through keychain_set or a command, then checked in mem as
// stored.
class Keychain : public testing::Test {
protected:
    void SetUp() override { install_keychain_backend(mem); }
    // The backend is shared by the whole process, so it is put back to the default here; otherwise
    // the next test would start with this one's items.
    void TearDown() override { install_keychain_backend(nullptr); }

    // Folds both outcomes into one json value, so a test compares either with a single EXPECT_EQ:
    // a failure becomes {"error": text}, a success is its parsed reply, and a command with nothing
    // to return gives null.
    json run(CommandFn fn, std::string_view name, json args) {
        auto r = fn(Args(name, std::move(args)), app);
        if (!r) return json{{"error", error_text(r.error())}};
        return json::parse(r->json_text());
    }
    json status(std::vector<std::string> accounts) {
        return run(cmd_secrets_status, "secrets_status", {{"accounts", accounts}});
    }

    std::shared_ptr<MemoryKeychain> mem = std::make_shared<MemoryKeychain>();
    test::InlineApp app;
};

TEST_F(Keychain, ServicesInReadOrder) {
    using S = std::array<std::string, 3>;
    // The position in the array is the reading order: own, sibling, then maker-wide.
    EXPECT_EQ(keychain_services("github"), (S{"Quillora-github", "Pebblewick-github", "Harrowmint-github"}));
    EXPECT_EQ(keychain_services("openrouter"), (S{"Quillora-openrouter", "Pebblewick-openrouter", "Harrowmint-OpenRouter"}));
    EXPECT_EQ(keychain_services("aiprov:freellmapi"),
              (S{"Quillora-aiprov:freellmapi", "Pebblewick-aiprov:freellmapi", "Harrowmint-aiprov:freellmapi"}));
    // Only the exact account gets the special maker-wide name.
    EXPECT_EQ(keychain_services("OpenRouter")[2], "Harrowmint-OpenRouter");
    // An account that merely begins with openrouter keeps its own spelling, so the special case
    // compares the whole name and not a prefix.
    EXPECT_EQ(keychain_services("openrouter2")[2], "Harrowmint-openrouter2");
}

TEST_F(Keychain, ReadFallsBackInOrderAndStopsAtTheFirstKey) {
    EXPECT_EQ(keychain_get("deepl"), std::nullopt);
    // The services are filled from last to first, so each put adds an item that must take over
    // from the one found before. Filled the other way round, the own key would win from the start
    // and the later steps would show nothing.
    mem->put("Harrowmint-deepl", "deepl", "maker");
    EXPECT_EQ(keychain_get("deepl"), "maker");
    mem->put("Pebblewick-deepl", "deepl", "sibling");
    EXPECT_EQ(keychain_get("deepl"), "sibling");
    mem->put("Quillora-deepl", "deepl", "own");
    EXPECT_EQ(keychain_get("deepl"), "own");
    // A blank item counts as none, so the next service is read.
    mem->put("Quillora-deepl", "deepl", " \t\n");
    EXPECT_EQ(keychain_get("deepl"), "sibling");
    // The account must match as well as the service.
    EXPECT_EQ(keychain_get("papago"), std::nullopt);
}

TEST_F(Keychain, OpenRouterReadsTheMakerWideSpelling) {
    // Right account, but the service is spelled in lower case. Service names match by exact case,
    // so this item stays invisible.
    mem->put("Harrowmint-openrouter", "openrouter", "wrong");
    EXPECT_EQ(keychain_get("openrouter"), std::nullopt);
    mem->put("Harrowmint-OpenRouter", "openrouter", "right");
    EXPECT_EQ(keychain_get("openrouter"), "right");
}

TEST_F(Keychain, ReadTrimsAndReplacesInvalidBytes) {
    mem->put("Quillora-a", "a", "sk-line\n");
    EXPECT_EQ(keychain_get("a"), "sk-line");
    // The trim works on Unicode characters; one that knew only ASCII blanks would leave both of
    // these in the key.
    mem->put("Quillora-b", "b", "\xE3\x80\x80key\xC2\xA0");  // ideographic and no-break spaces
    EXPECT_EQ(keychain_get("b"), "key");
    // None of the three bytes can be part of valid UTF-8 here: FF and C0 never occur in it, and AF
    // is a continuation byte with no lead. Each becomes one U+FFFD, hence three in the result.
    mem->put("Quillora-c", "c", "k\xFF\xC0\xAFy");
    EXPECT_EQ(keychain_get("c"), "k\uFFFD\uFFFD\uFFFDy");
    EXPECT_EQ(*read_secret("a"), "sk-line");
}

TEST_F(Keychain, SaveTrimsReplacesAndBlankDeletes) {
    EXPECT_EQ(run(cmd_secret_save, "secret_save", {{"account", "github"}, {"key", "  ghp_token \n"}}), json(nullptr));
    EXPECT_EQ(mem->data("Quillora-github", "github"), "ghp_token");
    EXPECT_EQ(run(cmd_secret_save, "secret_save", {{"account", "github"}, {"key", "ghp_second"}}), json(nullptr));
    EXPECT_EQ(mem->data("Quillora-github", "github"), "ghp_second");
    EXPECT_EQ(mem->size(), 1u);

    // Blank is decided after the same Unicode trim, so U+3000 between spaces counts as empty and
    // the save turns into a delete that still answers null.
    EXPECT_EQ(run(cmd_secret_save, "secret_save", {{"account", "github"}, {"key", " \u3000 "}}), json(nullptr));
    EXPECT_EQ(mem->size(), 0u);
}

TEST_F(Keychain, SaveAndClearTouchOnlyTheOwnService) {
    mem->put("Pebblewick-relay", "relay", "sibling");
    mem->put("Harrowmint-relay", "relay", "maker");
    ASSERT_TRUE(keychain_set("relay", "mine"));
    EXPECT_EQ(mem->data("Pebblewick-relay", "relay"), "sibling");

    EXPECT_EQ(run(cmd_secret_clear, "secret_clear", {{"account", "relay"}}), json(nullptr));
    EXPECT_EQ(mem->data("Quillora-relay", "relay"), std::nullopt);
    EXPECT_EQ(mem->size(), 2u);
    // Clearing the own item does not leave the account without a key: the read falls through to
    // the sibling, and status calls that "own" too. Only a key from the maker-wide service is
    // reported as "vel".
    EXPECT_EQ(keychain_get("relay"), "sibling");
    EXPECT_EQ(status({"relay"}), json({"own"}));
    // Clearing again, with no item left, is still fine.
    EXPECT_EQ(run(cmd_secret_clear, "secret_clear", {{"account", "relay"}}), json(nullptr));
}

TEST_F(Keychain, StatusPerAccountInOrder) {
    mem->put("Quillora-github", "github", "a");
    mem->put("Pebblewick-discogs", "discogs", "b");
    mem->put("Harrowmint-OpenRouter", "openrouter", "c");
    mem->put("Harrowmint-aiprov:groq", "aiprov:groq", "d");
    mem->put("Quillora-deepl", "deepl", "   ");
    // Answers go by position, so the repeated github is answered twice, and the blank deepl item
    // gives "" just as the absent papago does.
    EXPECT_EQ(status({"github", "discogs", "openrouter", "aiprov:groq", "deepl", "papago", "github"}),
              json({"own", "own", "vel", "vel", "", "", "own"}));
    EXPECT_EQ(status({}), json::array());
}

TEST_F(Keychain, SaveFailuresKeepTheirWordingAndNeverTheKey) {
    // The kind picks the prefix of the error text, and the detail follows it, trimmed in the
    // Refused case below.
    mem->fail_saves(KeychainSaveFailure{KeychainSaveFailure::Kind::Unreachable, "No such file or directory (os error 2)"});
    EXPECT_EQ(run(cmd_secret_save, "secret_save", {{"account", "deepl"}, {"key", "k"}}),
              json({{"error", "security add-generic-password: No such file or directory (os error 2)"}}));
    mem->fail_saves(KeychainSaveFailure{KeychainSaveFailure::Kind::Refused, "  User interaction is not allowed.\n"});
    EXPECT_EQ(run(cmd_secret_save, "secret_save", {{"account", "deepl"}, {"key", "k"}}),
              json({{"error", "Keychain save failed: User interaction is not allowed."}}));
    // A keychain that quotes what it was given does not carry the key into the text.
    mem->fail_saves(KeychainSaveFailure{KeychainSaveFailure::Kind::Refused, "bad data sk-secret-123 given"});
    // The key is replaced by *** inside the backend's own message, while the words around it stay
    // readable.
    json out = run(cmd_secret_save, "secret_save", {{"account", "deepl"}, {"key", "sk-secret-123"}});
    EXPECT_EQ(out, json({{"error", "Keychain save failed: bad data *** given"}}));
    EXPECT_EQ(mem->size(), 0u);
}

TEST_F(Keychain, NulBytesNeverNameAnotherItemOrCutAKey) {
    mem->put("Quillora-github", "github", "real");
    // The explicit length of 8 keeps the NUL and the x after it. Without it the string would end
    // after 6 characters and be plain "github", and the test would check nothing.
    const std::string evil("github\0x", 8);
    // A lookup that cut the name at the NUL would return "real" here.
    EXPECT_EQ(keychain_get(evil), std::nullopt);
    EXPECT_EQ(run(cmd_secret_save, "secret_save", {{"account", evil}, {"key", "k"}}),
              json({{"error", "Keychain save failed: the account name holds a NUL character"}}));
    EXPECT_EQ(run(cmd_secret_save, "secret_save", {{"account", "github"}, {"key", std::string("ab\0cd", 5)}}),
              json({{"error", "Keychain save failed: the key holds a NUL character"}}));
    EXPECT_EQ(run(cmd_secret_clear, "secret_clear", {{"account", evil}}), json(nullptr));
    EXPECT_EQ(mem->data("Quillora-github", "github"), "real");
    EXPECT_EQ(mem->size(), 1u);
}

TEST_F(Keychain, UsableFromManyThreads) {
    // The item sits in the last service, so every read has to pass the first two while other
    // threads are writing.
    mem->put("Harrowmint-x", "x", "shared");
    std::vector<std::thread> threads;
    std::atomic<int> found{0};
    // Eight threads of 200 rounds make the 1600 hits expected below. Each thread writes to an
    // account of its own, so its last write, k199, must be what remains.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                if (keychain_get("x") == "shared") ++found;
                (void)keychain_set(fmt::format("acct{}", t), fmt::format("k{}", i));
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(found.load(), 1600);
    EXPECT_EQ(mem->data("Quillora-acct3", "acct3"), "k199");
}

// Off the main thread, one after another on the keychain's own lane.
TEST_F(Keychain, CommandsAreQueuedAndRouted) {
    for (const char* name : {"secret_save", "secret_clear", "secrets_status"}) {
        const Command* cmd = find_command(name);
        ASSERT_NE(cmd, nullptr) << name;
        EXPECT_EQ(cmd->kind, CommandKind::Queued) << name;
        EXPECT_EQ(cmd->lane, Lane::Keychain) << name;
    }
    mem->put("Harrowmint-discogs", "discogs", "d");
    auto rec = std::make_shared<test::Capture>();
    ASSERT_TRUE(dispatch_command(app, Invocation{"secrets_status", R"({"accounts":["discogs","x"]})", false, rec}));
    EXPECT_EQ(rec->text(), R"(ok:["vel",""])");
    ASSERT_TRUE(dispatch_command(app, Invocation{"secret_save", R"({"account":"x","key":" k "})", false, rec}));
    // The capture is read straight after the dispatch, without a wait, and holds only the latest
    // answer, so one capture serves both commands.
    EXPECT_EQ(rec->text(), "ok:null");
    EXPECT_EQ(mem->data("Quillora-x", "x"), "k");
}

}  // namespace
}  // namespace qlr
