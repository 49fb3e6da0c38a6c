#!/bin/bash
# SPDX-License-Identifier: MIT
# Whole-process comparison of wexil with its floors and with the tools a user
# would pick instead. Every workload runs at the machine's core count and on
# two cores (taskset -c 0,1, or the two in WEXIL_BENCH_TWO_CORES):
#
#   list 20,000 files of 1-16 KiB      vs bare floor, rules' floor, cksum
#   list 200,000 files of 0-4 KiB      vs bare floor, rules' floor, cksum
#   verify the 20,000 and the 200,000  vs both floors, rhash -c, cksfv -f, md5sum -c
#   one cached 1 GiB file (8 GiB too with --8g)  vs pread floor, cksum
#
# The floors are wexil_floor's (bench/floor.cpp, next to the program in a
# build with -DWEXIL_BENCH=ON): a small-file floor on as many threads as
# wexil has workers, the pread floor on as many as it has readers. Each set
# of commands is timed in one hyperfine run (median of the runs after a
# warm-up; WEXIL_BENCH_RUNS runs, 5 unless set); peak memory comes from GNU
# time. Prints the figures, then the ratios against the targets.
#
#   bench/peers.sh [--8g] [path/to/wexil] [data directory]
#
# Needs hyperfine, rhash, cksfv, perl, taskset and GNU time (Debian packages
# hyperfine, rhash, cksfv, perl, util-linux, time). The data takes about
# 3 GiB, 11 more with --8g, under $TMPDIR/wexil-bench unless given.
set -eu
big8=0
if [ "${1:-}" = --8g ]; then
  big8=1
  shift
fi
wexil=$(realpath "${1:-build-bench/wexil}")
floor=$(dirname "$wexil")/wexil_floor
data=${2:-${TMPDIR:-/tmp}/wexil-bench}
runs=${WEXIL_BENCH_RUNS:-5}
two_cores=${WEXIL_BENCH_TWO_CORES:-0,1}  # the two cores of the two-core runs

for tool in hyperfine rhash cksfv md5sum cksum perl taskset /usr/bin/time "$floor"; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (the floor needs -DWEXIL_BENCH=ON)" >&2; exit 1; }
done
cores=$(nproc)
[ "$cores" -ge 2 ] || { echo "needs at least 2 cores" >&2; exit 1; }
# As wexil sizes its thread pools: up to 8 workers for small files, a
# reader per core for a large one.
small_threads=$((cores < 8 ? cores : 8))

# make_files DIRECTORY COUNT MIN MAX: COUNT files F000001.DAT ... of MIN to
# MAX bytes, cut from one megabyte of random bytes.
make_files() {
  [ -f "$1/$(printf 'F%06d.DAT' "$2")" ] && return
  echo "making $2 files of $3 to $4 bytes in $1 ..." >&2
  mkdir -p "$1"
  perl -e '
    my ($dir, $count, $min, $max) = @ARGV;
    open(my $random, "<:raw", "/dev/urandom") or die;
    read($random, my $pool, 1 << 20) == 1 << 20 or die;
    for my $i (1 .. $count) {
      my $size = $min + ($i * 7919) % ($max - $min + 1);
      open(my $out, ">:raw", sprintf("%s/F%06d.DAT", $dir, $i)) or die "$dir: $!";
      print $out substr($pool, ($i * 104729) % ((1 << 20) - $size), $size);
      close($out) or die "$dir: $!";
    }' "$@"
}

# make_verify FROM TO: a copy of FROM with wexil's list, an SFV and an MD5 list.
make_verify() {
  [ -s "$2/WEXILCRC.TXT" ] && return
  echo "making the lists in $2 ..." >&2
  rm -rf "$2"
  cp -pr "$1" "$2"
  # A glob of 200,000 names needs more room for arguments than the default.
  (cd "$2" && ulimit -s 1048576 && cksfv -q F*.DAT >files.sfv && md5sum F*.DAT >files.md5 &&
    "$wexil" '*.DAT' >WEXILCRC.TXT)
}

make_big() {
  [ -f "$1/BIG.BIN" ] && return
  echo "making $2 MiB of data in $1 ..." >&2
  mkdir -p "$1"
  head -c "$(($2 << 20))" /dev/urandom >"$1/BIG.BIN"
}

make_files "$data/list20k" 20000 1024 16384
make_files "$data/list200k" 200000 0 4096
make_verify "$data/list20k" "$data/verify20k"
make_verify "$data/list200k" "$data/verify200k"
make_big "$data/big1g" 1024
[ "$big8" = 1 ] && make_big "$data/big8g" 8192
find "$data" -type f -exec cat {} + >/dev/null  # into the page cache

results=$(mktemp)
csv=$(mktemp)
trap 'rm -f "$results" "$csv"' EXIT

# run WORKLOAD DIRECTORY, then lines "name<tab>command" on standard input,
# wexil's first: times the commands in one hyperfine run at each core count
# and adds "workload|cores|name|median s|peak KiB|fastest s" lines to the
# results. In a command, SMALL and LARGE stand for the small-file and the
# large-file thread count.
run() {
  local workload=$1 dir=$2 names=() commands=() name command setting used small large i line
  while IFS=$'\t' read -r name command; do
    names+=("$name")
    commands+=("$command")
  done
  for setting in all two; do
    local pin=()
    if [ "$setting" = all ]; then
      used=$cores small=$small_threads large=$cores
    else
      pin=(taskset -c "$two_cores") used=2 small=2 large=2
    fi
    local now=()
    for line in "${commands[@]}"; do
      line=${line//SMALL/$small}
      now+=("${line//LARGE/$large}")
    done
    # A glob of 200,000 names needs more room for arguments than the default.
    (cd "$dir" && ulimit -s 1048576 && "${pin[@]}" hyperfine --style none --warmup 1 --runs "$runs" \
      --export-csv "$csv" "${now[@]}" >/dev/null)
    for i in "${!now[@]}"; do
      local seconds memory
      seconds=$(awk -F, -v row=$((i + 2)) 'NR == row { print $4 "|" $7 }' "$csv")
      memory=$(cd "$dir" && ulimit -s 1048576 &&
        "${pin[@]}" /usr/bin/time -f %M sh -c "${now[$i]}" 2>&1 >/dev/null | tail -n 1)
      printf '%s|%s|%s|%s|%s\n' "$workload" "$used" "${names[$i]}" "${seconds%|*}" "$memory|${seconds#*|}" >>"$results"
    done
  done
}

echo "$cores cores: $(lscpu | sed -n 's/^Model name: *//p'); CRC form: $("$floor" pread "$wexil" 1 | sed 's/.*(//; s/)//')"
echo "load before: $(uptime)"

tab=$'\t'
for workload in "20 1-16" "200 0-4"; do
  count=${workload% *}
  run "list $count,000 files of ${workload#* } KiB" "$data/list${count}k" <<EOF
wexil${tab}$wexil '*.DAT'
bare floor${tab}$floor bare . SMALL
rules' floor${tab}$floor rules . SMALL
cksum${tab}cksum F*.DAT
EOF
done
for count in 20 200; do
  run "verify $count,000 files" "$data/verify${count}k" <<EOF
wexil${tab}$wexil
bare floor${tab}$floor bare . SMALL
rules' floor${tab}$floor rules . SMALL
rhash -c${tab}rhash -c files.sfv
cksfv -f${tab}cksfv -q -f files.sfv
md5sum -c${tab}md5sum -c --quiet files.md5
EOF
done
for size in 1 8; do
  [ "$size" = 8 ] && [ "$big8" = 0 ] && continue
  run "one cached $size GiB file" "$data/big${size}g" <<EOF
wexil${tab}$wexil BIG.BIN
pread floor${tab}$floor pread BIG.BIN LARGE
cksum${tab}cksum BIG.BIN
EOF
done
echo "load after: $(uptime)"

echo
echo "Median (and fastest) wall seconds of $runs runs, and peak resident memory:"
awk -F'|' '
  { key = $1 "|" $2; if (!(key in seen)) { seen[key] = 1; order[++n] = key }
    line[key] = line[key] sprintf("\n    %-13s %8.4f s (%.4f) %7.1f MiB", $3, $4, $6, $5 / 1024) }
  END { for (i = 1; i <= n; i++) { split(order[i], k, "|"); printf "%s, %s cores:%s\n", k[1], k[2], line[order[i]] } }
' "$results"

# target WORKLOAD CORES floor|peer NAME BOUND: wexil's time over a floor's
# at most BOUND, or a peer's time over wexil's at least BOUND.
target() {
  awk -F'|' -v w="$1" -v c="$2" -v kind="$3" -v other="$4" -v bound="$5" '
    $1 == w && $2 == c && $3 == "wexil" { ours = $4 }
    $1 == w && $2 == c && $3 == other { theirs = $4 }
    END {
      if (ours == "" || theirs == "") exit
      ratio = kind == "floor" ? ours / theirs : theirs / ours
      met = kind == "floor" ? ratio <= bound : ratio >= bound
      text = w ", " (kind == "floor" ? "wexil / " other : other " / wexil")
      printf "%-58s %5s %6.2fx %3s %5.2fx  %s\n", text, c, ratio, kind == "floor" ? "<=" : ">=", bound, met ? "yes" : "NO"
    }' "$results"
}
echo
printf '%-58s %5s %7s %9s  %s\n' target cores ratio bound met
for c in "$cores" 2; do
  if [ "$c" = 2 ]; then bare=1.8 peer=1.5; else bare=1.35 peer=3; fi
  target "list 20,000 files of 1-16 KiB" "$c" floor "rules' floor" 1.2
  target "list 200,000 files of 0-4 KiB" "$c" floor "rules' floor" 1.2
  target "list 20,000 files of 1-16 KiB" "$c" floor "bare floor" "$bare"
  target "list 20,000 files of 1-16 KiB" "$c" peer cksum "$peer"
  target "verify 20,000 files" "$c" floor "rules' floor" 1.3
  target "verify 20,000 files" "$c" peer "rhash -c" "$peer"
  target "verify 200,000 files" "$c" peer "cksfv -f" 1
  target "verify 200,000 files" "$c" peer "md5sum -c" 1
  target "one cached 1 GiB file" "$c" floor "pread floor" 1.1
  target "one cached 8 GiB file" "$c" floor "pread floor" 1.1
done
echo "(the floors run on $small_threads threads for small files and $cores for a large one,"
echo " on 2 threads on 2 cores)"
