#!/usr/bin/env bash
# Builds the gateway's fuzz targets with clang and runs each for the given number of
# seconds (default 20). Without clang it says so and ends as skipped (code 77), or failed under CI.
set -euo pipefail

seconds="${1:-20}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../../.." && pwd)"
build="${FREELLMAPI_FUZZ_BUILD:-$repo/build-fuzz-freellmapi}"

cxx="$(command -v clang++ || command -v clang++-14 || true)"
cc="$(command -v clang || command -v clang-14 || true)"
if [[ -z "$cxx" || -z "$cc" ]]; then
  echo "freellmapi fuzz: clang not found, skipping (install clang and libclang-rt-14-dev)"
  case "${CI:-}" in "" | 0 | false) exit 77 ;; *) exit 1 ;; esac
fi

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build"

scratch_parent=/tmp
[[ -d /dev/shm && -w /dev/shm ]] && scratch_parent=/dev/shm
scratch="$(mktemp -d "$scratch_parent/freellmapi-fuzz.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT

for target in fuzz_release_manifest fuzz_zip fuzz_socket_table; do
  name="${target#fuzz_}"
  mkdir -p "$scratch/$name/corpus" "$scratch/$name/tmp"
  echo "freellmapi fuzz: $target for ${seconds}s"
  # New inputs go to the scratch corpus; the seed corpus stays as committed.
  TMPDIR="$scratch/$name/tmp" "$build/$target" -max_total_time="$seconds" -max_len=65536 -timeout=10 \
    -print_final_stats=1 "$scratch/$name/corpus" "$here/corpus/$name"
done
