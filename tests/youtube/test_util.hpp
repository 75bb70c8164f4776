#pragma once
// Shared pieces of the video site tests: fixtures, real captures, a site environment.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "fakes/youtube_fake.hpp"
#include "support/files.hpp"
#include "support/skip.hpp"
#include "youtube/toolkit.hpp"

namespace qlr::yt::testing {

// A made-up key: the real one never appears in a test.
inline constexpr const char* kTestKey = QLR_YT_TEST_KEY;

using ::qlr::test::read_file;

// A hand-written fixture of tests/youtube/fixtures; a missing one fails the test.
inline std::string fixture(std::string_view name) {
    auto text = read_file(std::filesystem::path(QLR_YT_FIXTURES) / name);
    if (!text) ADD_FAILURE() << "missing fixture " << name;
    return text.value_or("");
}

// A real capture of the shared fixtures folder; none when it is absent.
inline std::optional<std::string> capture(std::string_view name) {
    return read_file(std::filesystem::path(QLR_YT_CAPTURES) / name);
}

inline Json capture_json(const std::string& text) { return Json::parse(text, nullptr, false); }

// The page that assigns `json` to the variable, as the site's pages do.
inline std::string as_page(std::string_view json, std::string_view var = "ytInitialData") {
    return "<html><script>var " + std::string(var) + " = " + std::string(json) + ";</script></html>";
}

inline Env env_for(const std::string& base, std::string key = kTestKey) {
    auto client = http_client();
    EXPECT_TRUE(client.has_value());
    return Env{*client, base, std::move(key)};
}

inline Json parse(std::string_view text) { return Json::parse(text, nullptr, false); }

}  // namespace qlr::yt::testing

// Binds the capture's text to `var`; an absent capture cannot be checked (a skip, or a
// failure under CI).
#define QLR_CAPTURE(var, name)                                                                  \
    auto var##_opt = ::qlr::yt::testing::capture(name);                                         \
    if (!var##_opt) QLR_CANNOT_RUN("real capture " << name << " not found under " QLR_YT_CAPTURES); \
    const std::string& var = *var##_opt
