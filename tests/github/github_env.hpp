#pragma once
// One fake GitHub per test program (the API base address is read once per process), the
// data folder with a fixed device, and the keychain with the fake's token.

#include <gtest/gtest.h>

#include "../sync/support.hpp"
#include "fakes/github_fake.hpp"
#include "lib/data_dir.hpp"
#include "secrets/keychain.hpp"
#include "secrets/memory_keychain.hpp"

namespace qlr::test {

inline testing::FakeGitHub* g_gh = nullptr;
inline TempDir* g_tmp = nullptr;
inline std::filesystem::path g_data;
inline std::shared_ptr<MemoryKeychain> g_keys;
inline constexpr const char* kDev = "mac-4kq2";
inline constexpr const char* kDs = "apps/qlr/library";

class GitHubEnv : public ::testing::Environment {
public:
    void SetUp() override {
        g_tmp = new TempDir();
        g_data = *g_tmp / "data";
        put_file(g_data / "cindral-device.json", "{\"dev\":\"mac-4kq2\",\"host\":\"Mac\"}\n");
        ASSERT_TRUE(set_data_dir(g_data));
        g_gh = new testing::FakeGitHub();
        const std::string base = g_gh->start();
        put_file(*g_tmp / "endpoints.json", "{\"github_api\":\"" + base + "\"}");
        ::setenv("QUILLORA_ENDPOINTS", (*g_tmp / "endpoints.json").c_str(), 1);
        g_keys = std::make_shared<MemoryKeychain>();
        install_keychain_backend(g_keys);
    }
    void TearDown() override {
        delete g_gh;
        delete g_tmp;
    }
};

// Every test starts from an empty repository and the right token.
struct GitHubTest : ::testing::Test {
    void SetUp() override {
        g_gh->reset();
        ASSERT_TRUE(keychain_set("github", "gh-token"));
    }
};

}  // namespace qlr::test
