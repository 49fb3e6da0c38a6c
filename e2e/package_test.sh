#!/bin/sh
# SPDX-License-Identifier: MIT
# Packs the build with cpack and passes the package to tools/check_package.sh
# while a wexil package is installed, to show that the check leaves it
# installed and the machine's package database as it was. The installed
# package lives in a dpkg database of its own (DPKG_ADMINDIR, which every dpkg
# tool the check might call would use), so no root is needed.
#
#   e2e/package_test.sh BUILD_DIR
set -eu
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
build=$1
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! packed=$(cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/pack" 2>&1); then
  echo "$packed" >&2
  exit 1
fi
deb=$(echo "$work"/pack/wexil_*.deb)

# A wexil installed before the check, as a user's would be.
root=$work/root
admin=$root/var/lib/dpkg
mkdir -p "$admin/info" "$admin/updates"
: >"$admin/status"
dpkg --root="$root" --log=/dev/null --force-not-root --force-depends --install "$deb" >/dev/null 2>&1 ||
  { echo "cannot install $deb into $root" >&2; exit 1; }

installed() { DPKG_ADMINDIR=$admin dpkg-query --show --showformat='${db:Status-Abbrev} ${Version}\n' wexil; }
machine() { dpkg-query --show --showformat='${binary:Package} ${db:Status-Abbrev} ${Version}\n'; }
[ "$(installed)" = "ii  $(dpkg-deb --field "$deb" Version)" ] || { echo "wexil is not installed in $root" >&2; exit 1; }
installed >"$work/installed.before"
sha256sum "$admin/status" "$root/usr/bin/wexil" >"$work/files.before"
machine >"$work/machine.before"

DPKG_ADMINDIR=$admin "$top/tools/check_package.sh" "$deb"

installed | diff -u "$work/installed.before" - || { echo "the check changed the installed wexil" >&2; exit 1; }
sha256sum --check --quiet "$work/files.before" || { echo "the check changed the installed files" >&2; exit 1; }
machine | diff -u "$work/machine.before" - || { echo "the check changed the machine's packages" >&2; exit 1; }
echo "the installed wexil and the machine's packages are as they were"
