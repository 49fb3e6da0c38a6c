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

stage "Debian package: install it with dpkg, run the installed wexil once, remove it"
as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
rm -f build/ci-release/wexil_*.deb
if ! packed=$(cd build/ci-release && cpack -G DEB 2>&1); then
  echo "$packed" >&2
  exit 1
fi
deb=$(echo build/ci-release/wexil_*.deb)
dpkg-deb --field "$deb" Package Version Section Depends
trap 'as_root dpkg -r wexil >/dev/null 2>&1 || true' EXIT
as_root dpkg -i "$deb" >/dev/null
scratch=$(mktemp -d)
status=0
(cd "$scratch" && /usr/bin/wexil >out 2>err) || status=$?
# The usage text, exit code 0, and nothing on standard error: no integrity warning.
if [ "$status" -ne 0 ] || ! grep -q "Aufruf: WEXIL" "$scratch/out" || [ -s "$scratch/err" ]; then
  echo "the installed wexil failed (exit code $status):" >&2
  cat "$scratch/err" >&2
  exit 1
fi
man -w wexil >/dev/null
rm -rf "$scratch"
as_root dpkg -r wexil >/dev/null
trap - EXIT
echo "installed, ran and removed $deb"
