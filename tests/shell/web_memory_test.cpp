/*
 * Checks the memory limits handed to WebKit: when caches are released, when harsher steps begin,
 * and that the web process is never killed for its size. Builds with the test hooks also check
 * that environment variables override each value. The settings are read as they are made, so a
 * test must set its variables before calling made().
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "shell/gtk/gtk_internal.hpp"

using qlr::shell::gtk::web_memory_pressure_settings;

namespace {
using Settings = std::unique_ptr<WebKitMemoryPressureSettings, decltype(&webkit_memory_pressure_settings_free)>;
// Ties the settings to WebKit's own free function; a null result is allowed and is then not freed.
Settings made() { return {web_memory_pressure_settings(), &webkit_memory_pressure_settings_free}; }

// Clears the overrides before and after each case, so one case's environment never leaks.
struct Env {
    static constexpr const char* kNames[] = {"QUILLORA_MEMORY_PRESSURE", "QUILLORA_MEMORY_LIMIT_MB", "QUILLORA_MEMORY_CONSERVATIVE",
                                             "QUILLORA_MEMORY_STRICT", "QUILLORA_MEMORY_POLL_S"};
    Env() { clear(); }
    ~Env() { clear(); }
    static void clear() {
        for (const char* n : kNames) unsetenv(n);
    }
};
}  // namespace

TEST(WebMemoryPressure, ReleasesCachesAboveTheStartingPageButKeepsCriticalMemoryAndNeverKills) {
    Env env;
    auto s = made();
    ASSERT_TRUE(s);
    // The thresholds are fractions of this limit, so the product is in megabytes: a limit of 300
    // with a threshold of 0.1 would act at 30 MB.
    const double mb = webkit_memory_pressure_settings_get_memory_limit(s.get());
    // The page alone holds ~80 MB once shown: above the conservative mark from the start.
    EXPECT_LT(mb * webkit_memory_pressure_settings_get_conservative_threshold(s.get()), 80.0);
    // Images and compiled code are dropped only far above what a long play reaches (~250 MB).
    EXPECT_GE(mb * webkit_memory_pressure_settings_get_strict_threshold(s.get()), 1000.0);
    // For WebKit a kill threshold of 0 means the process is never killed.
    EXPECT_EQ(webkit_memory_pressure_settings_get_kill_threshold(s.get()), 0.0);
    EXPECT_GT(webkit_memory_pressure_settings_get_poll_interval(s.get()), 0.0);
    EXPECT_LE(webkit_memory_pressure_settings_get_poll_interval(s.get()), 30.0);
}

#ifdef QUILLORA_TEST_HOOKS
TEST(WebMemoryPressure, TestBuildsTakeEachSettingFromTheEnvironment) {
    struct Case {
        const char* conservative;
        const char* strict;
        double want_conservative, want_strict;
    };
    // Both orders of the two thresholds against WebKit's defaults (0.33 and 0.5).
    for (const Case& c : {Case{"0.1", "0.2", 0.1, 0.2}, Case{"0.6", "0.9", 0.6, 0.9}, Case{"0.05", "0.5", 0.05, 0.5}}) {
        Env env;
        setenv("QUILLORA_MEMORY_LIMIT_MB", "300", 1);
        setenv("QUILLORA_MEMORY_CONSERVATIVE", c.conservative, 1);
        setenv("QUILLORA_MEMORY_STRICT", c.strict, 1);
        setenv("QUILLORA_MEMORY_POLL_S", "2", 1);
        auto s = made();
        ASSERT_TRUE(s);
        EXPECT_EQ(webkit_memory_pressure_settings_get_memory_limit(s.get()), 300u);
        EXPECT_DOUBLE_EQ(webkit_memory_pressure_settings_get_conservative_threshold(s.get()), c.want_conservative) << c.conservative;
        EXPECT_DOUBLE_EQ(webkit_memory_pressure_settings_get_strict_threshold(s.get()), c.want_strict) << c.strict;
        EXPECT_DOUBLE_EQ(webkit_memory_pressure_settings_get_poll_interval(s.get()), 2.0);
        EXPECT_EQ(webkit_memory_pressure_settings_get_kill_threshold(s.get()), 0.0);
    }
    Env env;
    setenv("QUILLORA_MEMORY_PRESSURE", "webkit", 1);
    // The value "webkit" yields no settings object at all, so there is nothing to free.
    EXPECT_EQ(web_memory_pressure_settings(), nullptr);
}
#endif
