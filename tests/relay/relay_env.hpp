#pragma once
// The data folder, device and keychain of the relay tests, and a root per test.

#include <gtest/gtest.h>
#include <fmt/format.h>

#include "relay/relay.hpp"
#include "support/data_dir.hpp"
#include "support/dispatch.hpp"

namespace qlr::test {

class RelayEnv : public DataDirEnv {
public:
    void SetUp() override {
        DataDirEnv::SetUp();
        // Pauses between stream connections are short so back-off runs finish quickly; the
        // time-outs stay the program's own, and the tests about a time-out set a short one.
        relay::Tuning t;
        t.backoff_unit = std::chrono::milliseconds(20);
        relay::set_tuning(t);
    }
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
