# The JSON library, fmt, GoogleTest and cpp-httplib are most of what a unit compiles: they are
# precompiled once per kind of unit and every unit of that kind reuses the result.
#
# GCC takes a precompiled header only where every macro defined when it was made is defined the
# same way, and no macro it tests is defined besides. So each kind is made with exactly the
# definitions its units all share: the program's libraries (fmt's), the test programs (with
# GoogleTest's), the test programs that use the loopback fakes (with cpp-httplib's), and the fake
# services (cpp-httplib's, without fmt). The kinds of the test programs and fakes are made with the
# tests' own options (-Og). A unit that does not fit still compiles, from the headers
# (GCC warns that the precompiled header was not used).

set(_qlr_std_headers
  <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <filesystem> <fstream> <functional>
  <map> <memory> <mutex> <optional> <set> <sstream> <string> <string_view> <thread> <unordered_map>
  <utility> <variant> <vector>)

set(_qlr_pch_anchor "${CMAKE_CURRENT_BINARY_DIR}/heavy_headers.cpp")
file(CONFIGURE OUTPUT "${_qlr_pch_anchor}" CONTENT "// The unit the precompiled headers are made with.\n")

# Makes the precompiled header of one kind, with the definitions of the given link libraries.
function(_qlr_heavy_headers name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "HEADERS;LIBRARIES;OPTIONS")
  add_library(${name} OBJECT EXCLUDE_FROM_ALL "${_qlr_pch_anchor}")
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES})
  target_compile_options(${name} PRIVATE ${arg_OPTIONS})
  target_precompile_headers(${name} PRIVATE ${_qlr_std_headers} ${arg_HEADERS})
endfunction()

_qlr_heavy_headers(qlr_heavy_program HEADERS <nlohmann/json.hpp> <fmt/format.h>
  LIBRARIES nlohmann_json::nlohmann_json fmt::fmt)
if(TARGET qlr_fakes)
  find_package(GTest REQUIRED)
  _qlr_heavy_headers(qlr_heavy_tests HEADERS <nlohmann/json.hpp> <fmt/format.h> <gtest/gtest.h>
    LIBRARIES nlohmann_json::nlohmann_json fmt::fmt GTest::gtest OPTIONS ${QLR_TEST_COMPILE_OPTIONS})
  _qlr_heavy_headers(qlr_heavy_tests_fakes HEADERS <nlohmann/json.hpp> <fmt/format.h> <gtest/gtest.h> <httplib.h>
    LIBRARIES nlohmann_json::nlohmann_json fmt::fmt GTest::gtest qlr_fakes OPTIONS ${QLR_TEST_COMPILE_OPTIONS})
  _qlr_heavy_headers(qlr_heavy_fakes HEADERS <nlohmann/json.hpp> <httplib.h>
    LIBRARIES nlohmann_json::nlohmann_json qlr_fakes OPTIONS ${QLR_TEST_COMPILE_OPTIONS})
endif()

# The kind of a target, from what it links: a test program links GoogleTest, a fake service links
# the fakes without it; the program's libraries are the static libraries. Anything else (the program's executables, the web process's module) is left as it is.
function(_qlr_heavy_headers_kind target out)
  set(kind "")
  get_target_property(type ${target} TYPE)
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.(cpp|cc|cxx)$")
  get_target_property(links ${target} LINK_LIBRARIES)
  if(NOT links)
    set(links "")
  endif()
  # The test kinds are made with the tests' options, so they serve only the targets under tests/
  # (a benchmark against the fakes keeps the build's flags and compiles from the headers).
  get_target_property(dir ${target} SOURCE_DIR)
  string(FIND "${dir}/" "${PROJECT_SOURCE_DIR}/tests/" at)
  set(gtest FALSE)
  foreach(l IN LISTS links)
    if(l MATCHES "^GTest::")
      set(gtest TRUE)
    endif()
  endforeach()
  if(NOT sources)
  elseif(type STREQUAL "STATIC_LIBRARY")
    set(kind qlr_heavy_program)
  elseif(NOT at EQUAL 0)
  elseif(type STREQUAL "EXECUTABLE" AND gtest AND TARGET qlr_heavy_tests)
    if("qlr_fakes" IN_LIST links)
      set(kind qlr_heavy_tests_fakes)
    else()
      set(kind qlr_heavy_tests)
    endif()
  elseif(type STREQUAL "EXECUTABLE" AND "qlr_fakes" IN_LIST links AND TARGET qlr_heavy_fakes)
    set(kind qlr_heavy_fakes)
  endif()
  set(${out} "${kind}" PARENT_SCOPE)
endfunction()

function(_qlr_heavy_headers_walk dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    if(t MATCHES "^qlr_heavy_")
      continue()
    endif()
    _qlr_heavy_headers_kind(${t} kind)
    if(kind)
      target_precompile_headers(${t} REUSE_FROM ${kind})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(d IN LISTS subdirs)
    _qlr_heavy_headers_walk("${d}")
  endforeach()
endfunction()
_qlr_heavy_headers_walk("${PROJECT_SOURCE_DIR}")
