#!/bin/sh
# SPDX-License-Identifier: MIT
# Whole-process comparison of wexil with the tools a user would pick instead:
# cksum, rhash, cksfv and 7z. Makes the data, times each pair with hyperfine
# (median of 5 after a warm-up, both commands in one hyperfine run), measures
# peak memory with GNU time, and prints the ratios.
#
#   bench/peers.sh [path/to/wexil] [data directory]
#
# Needs hyperfine, rhash, cksfv, p7zip-full and GNU time (Debian packages of
# those names, time for /usr/bin/time). The data takes about 1.2 GiB.
set -eu
wexil=$(realpath "${1:-build/wexil}")
data=${2:-${TMPDIR:-/tmp}/wexil-bench}
runs=5

for tool in hyperfine rhash cksfv 7z cksum /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

mkdir -p "$data/big" "$data/small" "$data/verify"
if [ ! -f "$data/big/BIG.BIN" ]; then
  echo "making 1 GiB of data ..." >&2
  head -c 1073741824 /dev/urandom >"$data/big/BIG.BIN"
fi
if [ ! -f "$data/small/F20000.DAT" ]; then
  echo "making 20,000 files of 1-16 KiB ..." >&2
  i=1
  while [ $i -le 20000 ]; do
    head -c $(( (i * 7919 % 16) * 1024 + 1024 )) /dev/urandom >"$data/small/$(printf 'F%05d.DAT' $i)"
    i=$((i + 1))
  done
fi
# The verify workload: the same files, with a checksum list and an SFV list.
if [ ! -f "$data/verify/WEXILCRC.TXT" ]; then
  cp -p "$data"/small/*.DAT "$data/verify/"
  (cd "$data/verify" && "$wexil" '*.DAT' >WEXILCRC.TXT && cksfv -q F*.DAT >"$data/files.sfv" && cp "$data/files.sfv" .)
fi
cat "$data"/big/BIG.BIN "$data"/small/*.DAT "$data"/verify/* >/dev/null  # into the page cache

results=$(mktemp)
trap 'rm -f "$results" "$results.csv"' EXIT

# compare WORKLOAD DIRECTORY WEXIL-COMMAND PEER-NAME PEER-COMMAND
compare() {
  (cd "$2" && hyperfine --style none --warmup 1 --runs $runs --export-csv "$results.csv" "$3" "$5" >/dev/null 2>&1)
  ours=$(awk -F, 'NR == 2 { print $4 }' "$results.csv")
  theirs=$(awk -F, 'NR == 3 { print $4 }' "$results.csv")
  memory=$(cd "$2" && /usr/bin/time -f %M sh -c "$3" 2>&1 >/dev/null | tail -n 1)
  printf '%-34s %-10s %9.4f %9.4f %7.2fx %8s\n' "$1" "$4" "$ours" "$theirs" \
    "$(echo "$theirs $ours" | awk '{ print $1 / $2 }')" "$((memory / 1024)) MiB" >>"$results"
}

echo "cores: $(nproc)" >&2
compare "list, one 1 GiB file" "$data/big" "$wexil BIG.BIN" cksum "cksum BIG.BIN"
compare "list, one 1 GiB file" "$data/big" "$wexil BIG.BIN" rhash "rhash --crc32 BIG.BIN"
compare "list, one 1 GiB file" "$data/big" "$wexil BIG.BIN" cksfv "cksfv -q BIG.BIN"
compare "list, one 1 GiB file" "$data/big" "$wexil BIG.BIN" 7z "7z h -scrcCRC32 BIG.BIN"
compare "list, 20,000 files of 1-16 KiB" "$data/small" "$wexil '*.DAT'" cksum "cksum F*.DAT"
compare "list, 20,000 files of 1-16 KiB" "$data/small" "$wexil '*.DAT'" rhash "rhash --crc32 F*.DAT"
compare "list, 20,000 files of 1-16 KiB" "$data/small" "$wexil '*.DAT'" cksfv "cksfv -q F*.DAT"
compare "list, 20,000 files of 1-16 KiB" "$data/small" "$wexil '*.DAT'" 7z "7z h -scrcCRC32 F*.DAT"
compare "verify, the same 20,000 files" "$data/verify" "$wexil" rhash "rhash -c files.sfv"
compare "verify, the same 20,000 files" "$data/verify" "$wexil" cksfv "cksfv -q -f files.sfv"

echo
printf '%-34s %-10s %9s %9s %8s %8s\n' workload peer "wexil s" "peer s" ratio "peak mem"
cat "$results"
echo "(median wall seconds of $runs runs; ratio = peer / wexil, above 1 means wexil is faster;"
echo " peak memory is wexil's maximum resident set)"
