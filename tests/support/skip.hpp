#pragma once
// A check that cannot run here (a missing capture, keyring or build feature) is skipped on a
// person's machine and fails under CI, where a skip would pass a check nobody ran.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace qlr::test {

inline bool under_ci() {
    const char* v = std::getenv("CI");
    if (!v) return false;
    const std::string_view s(v);
    return !s.empty() && s != "0" && s != "false";
}

}  // namespace qlr::test

// Use as a statement: QLR_CANNOT_RUN("no ::1 here"); it leaves the test either way.
#define QLR_CANNOT_RUN(why)                                                   \
    do {                                                                      \
        if (::qlr::test::under_ci()) {                                        \
            GTEST_FAIL() << why << " (a check that cannot run fails under CI)"; \
        } else {                                                              \
            GTEST_SKIP() << why;                                              \
        }                                                                     \
    } while (0)
