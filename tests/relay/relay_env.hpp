#pragma once
// The data folder, device and keychain of the relay tests (the data folder cell is
// write-once, so one serves every test of a program), and a root per test.

#include <gtest/gtest.h>
#include <fmt/format.h>

#include "../sync/support.hpp"
#include "lib/data_dir.hpp"
#include "relay/relay.hpp"
#include "secrets/keychain.hpp"
#include "secrets/memory_keychain.hpp"

namespace qlr::test {

inline TempDir* g_tmp = nullptr;
inline std::filesystem::path g_data;
inline std::shared_ptr<MemoryKeychain> g_keys;
inline constexpr const char* kDev = "mac-4kq2";
inline constexpr const char* kDs = "apps/qlr/library";

class RelayEnv : public ::testing::Environment {
public:
    void SetUp() override {
        g_tmp = new TempDir();
        g_data = *g_tmp / "data";
        put_file(g_data / "cindral-device.json", "{\"dev\":\"mac-4kq2\",\"host\":\"Mac\"}\n");
        ASSERT_TRUE(set_data_dir(g_data));
        g_keys = std::make_shared<MemoryKeychain>();
        install_keychain_backend(g_keys);
        relay::Tuning t;
        t.connect_timeout = std::chrono::milliseconds(2000);
        t.read_timeout = std::chrono::milliseconds(1000);
        t.stream_read_timeout = std::chrono::milliseconds(1000);
        t.backoff_unit = std::chrono::milliseconds(20);
        relay::set_tuning(t);
    }
    void TearDown() override { delete g_tmp; }
};

struct Root {
    TempDir dir;
    std::string text() const { return dir.path().string(); }
    std::filesystem::path log(std::string_view name) const { return dir / kDs / "log" / name; }
};

// A record line of `dev` at stamp second `s` and counter `c`.
inline std::string line(std::string_view r, std::string_view v, int s, int c, std::string_view dev) {
    return fmt::format(R"({{"r":"{}","f":"name","v":"{}","t":"2024-01-01T00:00:{:02}.000Z/{:04}/{}"}})", r, v, s, c, dev);
}
inline std::string header(std::string_view dev) {
    return fmt::format(R"({{"cindral":"log","v":1,"ds":"qlr.library","dev":"{}"}})", dev);
}

}  // namespace qlr::test
