#!/bin/sh
# Builds WEXIL and passes every test, installing what is missing first. This
# is what CI runs. Tests labelled "expensive" (minutes or gigabytes) run only
# with WEXIL_EXPENSIVE=1.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
tools/setup.sh test

jobs=$(nproc 2>/dev/null || echo 2)
skip_expensive="-LE expensive"
[ "${WEXIL_EXPENSIVE:-0}" = 1 ] && skip_expensive=""

stage() { printf '\n=== %s\n' "$*"; }

stage "Release build with g++, warnings as errors"
cmake -S . -B build/ci-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DWEXIL_WERROR=ON >/dev/null
cmake --build build/ci-release --parallel "$jobs"
# shellcheck disable=SC2086
ctest --test-dir build/ci-release --output-on-failure --parallel "$jobs" $skip_expensive
