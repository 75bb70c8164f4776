#pragma once
// One fake GitHub per test program (the API base address is read once per process), the
// data folder with a fixed device, and the keychain with the fake's token.

#include <gtest/gtest.h>

#include "fakes/github_fake.hpp"
#include "support/data_dir.hpp"
#include "support/dispatch.hpp"
#include "support/services.hpp"

namespace qlr::test {

inline testing::FakeGitHub* g_gh = nullptr;

class GitHubEnv : public DataDirEnv {
public:
    void SetUp() override {
        DataDirEnv::SetUp();
        g_gh = new testing::FakeGitHub();
        endpoints_ = std::make_unique<Endpoints>(nlohmann::json{{"github_api", g_gh->start()}});
    }
    void TearDown() override {
        delete g_gh;
        endpoints_.reset();
        DataDirEnv::TearDown();
    }

private:
    std::unique_ptr<Endpoints> endpoints_;
};

// Every test starts from an empty repository and the right token.
struct GitHubTest : ::testing::Test {
    void SetUp() override {
        g_gh->reset();
        ASSERT_TRUE(keychain_set("github", "gh-token"));
    }
};

}  // namespace qlr::test
