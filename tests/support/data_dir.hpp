#pragma once
// The data folder of a test program (its cell is write-once, so one folder serves every test
// of a program) and the in-memory keychain.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "lib/data_dir.hpp"
#include "secrets/keychain.hpp"
#include "secrets/memory_keychain.hpp"
#include "support/files.hpp"

namespace qlr::test {

// The sync device of every test program, and the library's dataset.
inline constexpr const char* kDev = "mac-4kq2";
inline constexpr const char* kDs = "apps/qlr/library";

// Filled by DataDirEnv for the tests of its program.
inline TempDir* g_tmp = nullptr;
inline std::filesystem::path g_data;
inline std::shared_ptr<MemoryKeychain> g_keys;

// A data folder under a temporary folder, with this machine's sync device where asked, and
// an in-memory keychain where asked.
class DataDirEnv : public ::testing::Environment {
public:
    struct Options {
        std::string folder = "data";  // under the temporary folder
        bool device = true;           // writes cindral-device.json for kDev
        bool keychain = true;         // installs g_keys as the keychain
        bool xdg_data_home = false;   // points XDG_DATA_HOME at the data folder's parent
    };
    DataDirEnv() = default;
    explicit DataDirEnv(Options o) : opts_(std::move(o)) {}

    void SetUp() override {
        g_tmp = new TempDir();
        g_data = *g_tmp / opts_.folder;
        std::filesystem::create_directories(g_data);
        if (opts_.device) put_file(g_data / "cindral-device.json", "{\"dev\":\"mac-4kq2\",\"host\":\"Mac\"}\n");
        ASSERT_TRUE(set_data_dir(g_data));
        if (opts_.xdg_data_home) ::setenv("XDG_DATA_HOME", g_data.parent_path().c_str(), 1);
        if (opts_.keychain) {
            g_keys = std::make_shared<MemoryKeychain>();
            install_keychain_backend(g_keys);
        }
    }
    void TearDown() override {
        if (opts_.keychain) install_keychain_backend(nullptr);
        delete g_tmp;
        g_tmp = nullptr;
    }

private:
    Options opts_;
};

}  // namespace qlr::test
