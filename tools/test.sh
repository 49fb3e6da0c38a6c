#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds WEXIL and passes every test, installing what is missing first. This
# is what CI runs. Only that install (tools/setup.sh) needs root. Tests
# labelled "expensive" (minutes or gigabytes) run only with WEXIL_EXPENSIVE=1.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
tools/setup.sh test

jobs=$(nproc 2>/dev/null || echo 2)
skip_expensive="-LE expensive"
[ "${WEXIL_EXPENSIVE:-0}" = 1 ] && skip_expensive=""

stage() { printf '\n=== %s\n' "$*"; }

stage "The layers' includes, and the format of the C++ sources"
tools/include_graph.sh
# shellcheck disable=SC2046
clang-format --dry-run -Werror $(git ls-files '*.cpp' '*.h')

# Its tests include the Debian package (test "package"): checked with dpkg-deb
# and lintian alone, never installed, so the machine's packages stay as they are.
stage "Release build with g++, warnings as errors; its Debian package"
cmake -S . -B build/ci-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DWEXIL_WERROR=ON >/dev/null
cmake --build build/ci-release --parallel "$jobs"
# shellcheck disable=SC2086
ctest --test-dir build/ci-release --output-on-failure --parallel "$jobs" $skip_expensive

stage "Windows: cross-built with mingw-w64, tested under wine"
cmake -S . -B build/ci-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DWEXIL_WERROR=ON >/dev/null
cmake --build build/ci-windows --parallel "$jobs"
ctest --test-dir build/ci-windows --output-on-failure --parallel "$jobs"
# The end-to-end suite against wexil.exe, and lists crossing between the builds.
wine_runner="env WINEDEBUG=-all WINEPREFIX=$top/build/ci-windows/wine wine"
WEXIL_RUNNER="$wine_runner" WEXIL_PROGRAM="$top/build/ci-windows/wexil.exe" \
  WEXIL_PEER_PROGRAM="$top/build/ci-release/wexil" \
  build/ci-release/wexil_e2e_tests --gtest_filter=-*Expensive*
WEXIL_PEER_RUNNER="$wine_runner" WEXIL_PEER_PROGRAM="$top/build/ci-windows/wexil.exe" \
  build/ci-release/wexil_e2e_tests --gtest_filter='*Cross*'

stage "DOS: built with g++ -m16 into an MZ .EXE, tested in DOSBox"
cmake -S . -B build/ci-dos -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/msdos-i386.cmake -DWEXIL_WERROR=ON \
  -DWEXIL_LINUX_PROGRAM="$top/build/ci-release/wexil" -DWEXIL_WINDOWS_PROGRAM="$top/build/ci-windows/wexil.exe" >/dev/null
cmake --build build/ci-dos --parallel "$jobs"
ctest --test-dir build/ci-dos --output-on-failure --parallel "$jobs"

# --- Reliability: sanitizers and fuzzing ------------------------------------
# Each sanitizer build runs the suite (the threaded parts included) and stops
# at the first report.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_stack_use_after_return=1:strict_string_checks=1"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-}:print_stacktrace=1"
export TSAN_OPTIONS="${TSAN_OPTIONS:-}:halt_on_error=1:second_deadlock_stack=1"

stage "Debug build with AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build/ci-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DWEXIL_SANITIZE=address,undefined >/dev/null
cmake --build build/ci-asan --parallel "$jobs"
# shellcheck disable=SC2086
ctest --test-dir build/ci-asan --output-on-failure --parallel "$jobs" $skip_expensive

# Fast CRC code has been known to be wrong only without optimisation.
stage "CRC tests at -O0 with clang, on every CRC form"
CXX=clang++ cmake -S . -B build/ci-clang-O0 -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O0 \
  -DWEXIL_WERROR=ON >/dev/null
cmake --build build/ci-clang-O0 --parallel "$jobs" --target wexil_unit_tests
ctest --test-dir build/ci-clang-O0 --output-on-failure -R '^unit\.crc-'

stage "ThreadSanitizer build: the scan's workers and the parallel checksum"
cmake -S . -B build/ci-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWEXIL_SANITIZE=thread >/dev/null
cmake --build build/ci-tsan --parallel "$jobs"
# shellcheck disable=SC2086
ctest --test-dir build/ci-tsan --output-on-failure --parallel "$jobs" $skip_expensive

fuzz_seconds=${WEXIL_FUZZ_SECONDS:-60}
stage "Fuzzing each target for ${fuzz_seconds} s (libFuzzer, ASan, UBSan)"
CXX=clang++ cmake -S . -B build/ci-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWEXIL_FUZZ=ON \
  -DWEXIL_SANITIZE=address,undefined -DCMAKE_CXX_FLAGS=-D_GLIBCXX_ASSERTIONS >/dev/null
cmake --build build/ci-fuzz --parallel "$jobs" --target format_fuzz list_reader_fuzz crc32_fuzz
fuzz_work=$(mktemp -d)
for target in support/format list/list_reader checksum/crc32; do
  name=${target#*/}
  mkdir -p "$fuzz_work/$name"
  # New inputs go to the scratch corpus; the seed corpus stays as it is.
  if ! build/ci-fuzz/"${name}_fuzz" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len=8192 -print_final_stats=1 -artifact_prefix="$fuzz_work/$name-" \
      "$fuzz_work/$name" "${target%/*}/fuzz_corpus/$name" >"$fuzz_work/$name.log" 2>&1; then
    tail -n 60 "$fuzz_work/$name.log"
    echo "fuzz target ${name}_fuzz failed; the input is in $fuzz_work" >&2
    exit 1
  fi
  printf '%s_fuzz: %s executions, no crash\n' "$name" \
    "$(sed -n 's/^stat::number_of_executed_units: *//p' "$fuzz_work/$name.log")"
done
rm -rf "$fuzz_work"
