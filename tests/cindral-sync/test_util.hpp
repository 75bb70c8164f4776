#pragma once
// The sync store library's tests reach the shared test helpers under their own namespace.

#include "support/files.hpp"

namespace cindral {
namespace test = ::qlr::test;
}  // namespace cindral
