#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs the Debian packages a task needs, when they are missing.
#   tools/setup.sh build   to build the program
#   tools/setup.sh test    to build and run every test
# As root it installs them with apt-get; otherwise it names them and fails.
set -eu

build="cmake g++ make"
test="$build ninja-build libgtest-dev zlib1g-dev clang clang-format libclang-rt-14-dev strace
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest wine
  dpkg-dev man-db groff-base lintian tzdata
  g++-12-multilib dosbox mtools parallel"

case "${1:-build}" in
  build) wanted=$build ;;
  test) wanted=$test ;;
  *) echo "usage: $0 build|test" >&2; exit 2 ;;
esac

missing=""
for package in $wanted; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing="$missing $package"
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "WEXIL needs these Debian packages:$missing" >&2
  echo "Install them with: sudo apt-get install$missing" >&2
  exit 1
fi
echo "tools/setup.sh: installing these Debian packages with apt-get:$missing" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# shellcheck disable=SC2086
apt-get install -y -qq --no-install-recommends $missing >/dev/null
