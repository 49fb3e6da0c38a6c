#!/bin/sh
# SPDX-License-Identifier: MIT
# Checks a built Debian package of WEXIL without installing it, so the
# machine's package database stays as it is and no root is needed: its
# contents and control fields with dpkg-deb, the program and the manual page
# run from a dpkg-deb -x copy, and lintian, which must report no error, no
# warning and no missing hardening.
#
#   tools/check_package.sh path/to/wexil_VERSION_ARCH.deb
set -eu
[ $# -eq 1 ] || { echo "usage: $0 DEB" >&2; exit 2; }
deb=$1
for tool in dpkg-deb dpkg-parsechangelog lintian man; do
  command -v "$tool" >/dev/null ||
    { echo "$0 needs $tool (Debian dpkg-dev, lintian, man-db; tools/setup.sh test installs them)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$deb: $*" >&2; exit 1; }

# Contents: exactly these files, owned by root.
dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { print $2, $6 }' >"$work/contents"
cat >"$work/expected" <<'EOF'
root/root ./usr/bin/wexil
root/root ./usr/share/doc/wexil/changelog.Debian.gz
root/root ./usr/share/doc/wexil/changelog.gz
root/root ./usr/share/doc/wexil/copyright
root/root ./usr/share/lintian/overrides/wexil
root/root ./usr/share/man/man1/wexil.1.gz
EOF
sort "$work/contents" | diff -u "$work/expected" - || fail "unexpected contents"

# Control fields: the version is the top entry of both changelogs (upstream,
# after the changes not yet released, if any).
dpkg-deb --field "$deb" Package Version Architecture Section Depends
[ "$(dpkg-deb --field "$deb" Package)" = wexil ] || fail "package name is not wexil"
version=$(dpkg-deb --field "$deb" Version)
dpkg-deb --field "$deb" Depends | grep -q 'libc6' || fail "Depends does not name libc6"
dpkg-deb --field "$deb" Description | grep -q 'CRC-32' || fail "no description"

dpkg-deb -x "$deb" "$work/root"
doc=$work/root/usr/share/doc/wexil
zcat "$doc/changelog.Debian.gz" >"$work/changelog.Debian"
[ "$(dpkg-parsechangelog -l "$work/changelog.Debian" -S Version)" = "$version" ] ||
  fail "changelog.Debian.gz does not begin with version $version"
upstream=$(zcat "$doc/changelog.gz" | sed -n 's/^## \([^ ]*\).*/\1/p' | grep -vx Unreleased | head -n 1)
[ "$upstream" = "${version%-*}" ] || fail "changelog.gz begins with version '$upstream', not ${version%-*}"
head -n 1 "$doc/copyright" | grep -q '^Format: .*copyright-format/1.0/$' ||
  fail "copyright is not in the machine-readable format"
grep -q '^License: Expat$' "$doc/copyright" || fail "copyright names no Expat (MIT) licence"

# The program from the copy: the usage text with exit code 0 and nothing on
# standard error (a changed program file would warn there), then a list of
# one file that verifies.
program=$work/root/usr/bin/wexil
mkdir "$work/run"
status=0
(cd "$work/run" && "$program" >"$work/out" 2>"$work/err") || status=$?
if [ "$status" -ne 0 ] || ! grep -q "Aufruf: WEXIL" "$work/out" || [ -s "$work/err" ]; then
  cat "$work/err" >&2
  fail "the packaged wexil failed at the usage text (exit code $status)"
fi
printf 'hello\n' >"$work/run/HALLO.TXT"
(cd "$work/run" && "$program" '*.*' >WEXILCRC.TXT 2>"$work/err" && "$program" >"$work/out" 2>>"$work/err") ||
  fail "the packaged wexil failed to list and verify"
if ! grep -q '^HALLO.TXT  *OK' "$work/out" || [ -s "$work/err" ]; then
  cat "$work/err" >&2
  fail "the packaged wexil did not verify its list"
fi

# The manual page from the copy renders without a warning.
if ! MANWIDTH=80 man --warnings -l "$work/root/usr/share/man/man1/wexil.1.gz" >"$work/man" 2>"$work/err" ||
    [ -s "$work/err" ] || ! grep -q 'EXIT STATUS' "$work/man"; then
  cat "$work/err" >&2
  fail "the manual page does not render cleanly"
fi

# lintian, informational tags shown: errors, warnings and missing hardening fail.
status=0
lintian --display-info --fail-on error,warning "$deb" >"$work/lintian" 2>&1 || status=$?
grep -v '^running with root privileges' "$work/lintian" || true
if [ "$status" -ne 0 ] || grep -q 'hardening-' "$work/lintian"; then
  fail "lintian reports errors, warnings or missing hardening (exit code $status)"
fi
echo "$deb: contents, control fields, the program, the manual page and lintian are in order"
