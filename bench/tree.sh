#!/bin/bash
# SPDX-License-Identifier: MIT
# Whole-process comparison of wexil --tree with the tools that walk a tree,
# and with wexil on one directory holding all the same files. Every warm
# and cold workload runs at the machine's core count and on two cores
# (taskset -c 0,1, or the two in WEXIL_BENCH_TWO_CORES):
#
#   verify 2,000 directories of 10 files of 1-16 KiB, in the page cache
#   verify 200 directories of 1,000 files of 1-16 KiB, in the page cache
#       vs rhash -r --crc32, hashdeep -r -a -k, hashdeep -r, cksfv -r,
#          wexil on one directory of the same files
#   the same two trees cold (the caches dropped before each run)
#       vs hashdeep -r, wexil on one directory
#   peak memory of wexil --tree --make and wexil --tree on a tree of
#   1,000,000 files of 1 byte to 1 KiB in 20,000 directories
#
# Each tree holds its files in directories two levels down. The copies each
# tool reads (with wexil's lists, with cksfv's, with none, and the one
# directory) are hard links of the same files, so that all read the same
# pages. Runs are interleaved: each round runs every command once, in one
# hyperfine run (--runs 1), after one round not counted where the tree is
# cached; the figures are the medians of WEXIL_BENCH_RUNS rounds (5 unless
# set). hashdeep runs with -j set to the cores used. Prints the figures, the
# load average at each round, then the ratios against the targets.
#
#   bench/tree.sh [path/to/wexil] [data directory]
#
# WEXIL_BENCH_PARTS chooses the parts ("warm cold memory" unless set). Cold
# runs write /proc/sys/vm/drop_caches, which needs root, and are skipped
# where that is refused.
#
# Needs hyperfine, rhash, hashdeep, cksfv, perl, taskset and GNU time (Debian
# packages hyperfine, rhash, hashdeep, cksfv, perl, util-linux, time). The
# two trees take about 2.5 GiB under $TMPDIR/wexil-tree-bench unless given, and
# are kept for the next run; the tree of a million files takes about 4 GiB
# while its memory is measured, and is removed afterwards.
set -eu
wexil=$(realpath "${1:-build-bench/wexil}")
data=${2:-${TMPDIR:-/tmp}/wexil-tree-bench}
runs=${WEXIL_BENCH_RUNS:-5}
two_cores=${WEXIL_BENCH_TWO_CORES:-0,1}  # the two cores of the two-core runs
parts=" ${WEXIL_BENCH_PARTS:-warm cold memory} "

for tool in hyperfine rhash hashdeep cksfv perl taskset /usr/bin/time "$wexil"; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
cores=$(nproc)
[ "$cores" -ge 2 ] || { echo "needs at least 2 cores" >&2; exit 1; }
drop_caches='sync && echo 3 >/proc/sys/vm/drop_caches'
if [[ $parts == *" cold "* ]] && ! sh -c "$drop_caches" 2>/dev/null; then
  echo "cold runs skipped: /proc/sys/vm/drop_caches cannot be written here" >&2
  parts=${parts/ cold / }
fi

# make_tree DIRECTORY PARENTS CHILDREN FILES MIN MAX [FLAT]: PARENTS
# directories D00 ... of CHILDREN directories D000 ... of FILES files
# F0001.DAT ... of MIN to MAX bytes, cut from one megabyte of random bytes;
# with FLAT, each file linked there too as F0000001.DAT ...
make_tree() {
  echo "making $(($2 * $3)) directories of $4 files of $5 to $6 bytes in $1 ..." >&2
  perl -e '
    my ($top, $parents, $children, $files, $min, $max, $flat) = @ARGV;
    open(my $random, "<:raw", "/dev/urandom") or die;
    read($random, my $pool, 1 << 20) == 1 << 20 or die;
    mkdir($top) or die "$top: $!";
    mkdir($flat) or die "$flat: $!" if defined $flat;
    my $i = 0;
    for my $p (0 .. $parents - 1) {
      my $parent = sprintf("%s/D%02d", $top, $p);
      mkdir($parent) or die "$parent: $!";
      for my $c (0 .. $children - 1) {
        my $dir = sprintf("%s/D%03d", $parent, $c);
        mkdir($dir) or die "$dir: $!";
        for my $f (1 .. $files) {
          ++$i;
          my $size = $min + ($i * 7919) % ($max - $min + 1);
          my $name = sprintf("%s/F%04d.DAT", $dir, $f);
          open(my $out, ">:raw", $name) or die "$name: $!";
          print $out substr($pool, ($i * 104729) % ((1 << 20) - $size), $size);
          close($out) or die "$name: $!";
          link($name, sprintf("%s/F%07d.DAT", $flat, $i)) or die "$flat: $!" if defined $flat;
        }
      }
    }' "$@"
}

# make_set DIRECTORY PARENTS CHILDREN FILES: the tree of PARENTS x CHILDREN
# directories of FILES files of 1-16 KiB with no lists (bare), hashdeep's
# known hashes of it (bare.hashdeep), a copy with wexil's lists (wexil), one
# with an SFV in each directory of files (sfv), and one directory of all the
# files with wexil's list (flat).
make_set() {
  local set=$1
  [ -s "$set/flat/WEXILCRC.TXT" ] && return
  rm -rf "$set"
  mkdir -p "$set"
  make_tree "$set/bare" "$2" "$3" "$4" 1024 16384 "$set/flat"
  echo "making the lists in $set ..." >&2
  cp -al "$set/bare" "$set/wexil"
  cp -al "$set/bare" "$set/sfv"
  (cd "$set" && hashdeep -r bare >bare.hashdeep)
  find "$set/sfv" -mindepth 2 -maxdepth 2 -type d -exec sh -c 'cd "$1" && cksfv -q F*.DAT >files.sfv' sh {} \;
  "$wexil" --tree --make "$set/wexil" >/dev/null
  # A list made last, so that its presence says the set is whole.
  (cd "$set/flat" && "$wexil" '*.DAT' >WEXILCRC.TXT.new && mv WEXILCRC.TXT.new WEXILCRC.TXT)
}

results=$(mktemp)
csv=$(mktemp)
loads=$(mktemp)
timing=$(mktemp)
trap 'rm -f "$results" "$csv" "$loads" "$timing"' EXIT

# run WORKLOAD DIRECTORY warm|cold, then lines "name<tab>command" on standard
# input, wexil's first: times the commands, run in DIRECTORY, in
# interleaved rounds at each core count, and adds "workload|cores|name|median
# s|fastest s|median user s|median system s" lines to the results. In a
# command, CORES stands for the cores used.
run() {
  local workload=$1 dir=$2 temperature=$3 names=() commands=() name command setting used line round i
  while IFS=$'\t' read -r name command; do
    names+=("$name")
    commands+=("$command")
  done
  local prepare=()
  [ "$temperature" = cold ] && prepare=(--prepare "$drop_caches")
  for setting in all two; do
    local pin=()
    if [ "$setting" = all ]; then used=$cores; else pin=(taskset -c "$two_cores") used=2; fi
    local now=()
    for line in "${commands[@]}"; do now+=("${line//CORES/$used}"); done
    local times=()
    for ((round = 0; round <= runs; ++round)); do
      [ "$round" = 0 ] && [ "$temperature" = cold ] && continue  # nothing to warm up
      printf '%s|%s|%s\n' "$workload" "$used" "$(cut -d' ' -f1 /proc/loadavg)" >>"$loads"
      (cd "$dir" && "${pin[@]}" hyperfine --style none --runs 1 "${prepare[@]}" --export-csv "$csv" "${now[@]}" \
        >/dev/null)
      [ "$round" = 0 ] && continue
      for i in "${!now[@]}"; do
        times[i]+=" $(awk -F, -v row=$((i + 2)) 'NR == row { print $2 "," $5 "," $6 }' "$csv")"
      done
    done
    for i in "${!now[@]}"; do
      # The median of each column, and the fastest wall time.
      printf '%s|%s|%s|%s\n' "$workload" "$used" "${names[$i]}" "$(echo "${times[$i]}" | tr ' ' '\n' | awk -F, '
        NF { wall[n + 0] = $1; user[n + 0] = $2; sys[n++] = $3 }
        function median(a,   i, j, t) {
          for (i = 0; i < n; i++) for (j = i + 1; j < n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
          return n % 2 ? a[int(n / 2)] : (a[n / 2 - 1] + a[n / 2]) / 2
        }
        END { m = median(wall); printf "%s|%s|%s|%s", m, wall[0], median(user), median(sys) }')" >>"$results"
    done
  done
}

echo "$cores cores: $(lscpu | sed -n 's/^Model name: *//p')"
echo "load before: $(uptime)"

tab=$'\t'
trees=("2,000 directories of 10 files|t2000|20 100 10" "200 directories of 1,000 files|t200|10 20 1000")
if [[ $parts == *" warm "* || $parts == *" cold "* ]]; then
  for tree in "${trees[@]}"; do
    IFS='|' read -r _ name shape <<<"$tree"
    # shellcheck disable=SC2086
    make_set "$data/$name" $shape
  done
fi
if [[ $parts == *" warm "* ]]; then
  for tree in "${trees[@]}"; do
    IFS='|' read -r label name _ <<<"$tree"
    find "$data/$name/bare" "$data/$name/sfv" "$data/$name/wexil" -type f -exec cat {} + >/dev/null
    run "$label, cached" "$data/$name" warm <<EOF
wexil --tree${tab}$wexil --tree wexil
wexil, one dir${tab}cd flat && $wexil
rhash -r${tab}rhash -r --crc32 bare
hashdeep -r -a${tab}hashdeep -r -j CORES -a -k bare.hashdeep bare
hashdeep -r${tab}hashdeep -r -j CORES bare
cksfv -r${tab}cd sfv && cksfv -q -r
EOF
  done
fi
if [[ $parts == *" cold "* ]]; then
  for tree in "${trees[@]}"; do
    IFS='|' read -r label name _ <<<"$tree"
    run "$label, cold" "$data/$name" cold <<EOF
wexil --tree${tab}$wexil --tree wexil
wexil, one dir${tab}cd flat && $wexil
hashdeep -r${tab}hashdeep -r -j CORES bare
EOF
  done
fi
memory=()
if [[ $parts == *" memory "* ]]; then
  million=$data/million
  rm -rf "$million"
  make_tree "$million" 100 200 50 1 1024
  for step in "--tree --make" "--tree"; do
    # What the run counted shows that it did the whole work.
    # shellcheck disable=SC2086
    counted=$(/usr/bin/time -v -o "$timing" "$wexil" $step "$million" | tr -d '\r' |
      sed -n 's/^\(Listen geschrieben\|Dateien OK\): *\([0-9]*\)$/\1 \2/p')
    peak=$(sed -n 's/^\tMaximum resident set size (kbytes): //p' "$timing")
    wall=$(sed -n 's/^\tElapsed (wall clock) time (h:mm:ss or m:ss): //p' "$timing")
    memory+=("wexil $step ($counted, $wall)|$peak")
  done
  echo "removing $million ..." >&2
  rm -rf "$million"
fi
echo "load after: $(uptime)"

if [ -s "$results" ]; then
  echo
  echo "Median (and fastest) wall seconds of $runs interleaved rounds, median user and system seconds,"
  echo "and the range of the 1-minute load average at the rounds' starts:"
  awk -F'|' '
    FILENAME == ARGV[1] { key = $1 "|" $2; if (!(key in low) || $3 < low[key]) low[key] = $3
                          if ($3 > high[key]) high[key] = $3; next }
    { key = $1 "|" $2; if (!(key in seen)) { seen[key] = 1; order[++n] = key }
      line[key] = line[key] sprintf("\n    %-15s %8.4f s (%.4f)  user %7.3f  sys %7.3f", $3, $4, $5, $6, $7) }
    END { for (i = 1; i <= n; i++) { split(order[i], k, "|")
            printf "%s, %s cores (load %s-%s):%s\n", k[1], k[2], low[order[i]], high[order[i]], line[order[i]] } }
  ' "$loads" "$results"
fi
for entry in "${memory[@]}"; do
  printf 'peak memory, 1,000,000 files in 20,000 directories, %s: %.1f MiB\n' "${entry%|*}" \
    "$(awk -v k="${entry#*|}" 'BEGIN { print k / 1024 }')"
done

# target WORKLOAD CORES NAME BOUND: NAME's time over wexil --tree's at least
# BOUND, or, for wexil on one directory, wexil --tree's over its at most BOUND.
target() {
  awk -F'|' -v w="$1" -v c="$2" -v other="$3" -v bound="$4" '
    $1 == w && $2 == c && $3 == "wexil --tree" { ours = $4 }
    $1 == w && $2 == c && $3 == other { theirs = $4 }
    END {
      if (ours == "" || theirs == "") exit
      within = other == "wexil, one dir"
      ratio = within ? ours / theirs : theirs / ours
      met = within ? ratio <= bound : ratio >= bound
      text = w ", " (within ? "wexil --tree / one dir" : other " / wexil --tree")
      printf "%-70s %5s %6.2fx %3s %5.2fx  %s\n", text, c, ratio, within ? "<=" : ">=", bound, met ? "yes" : "NO"
    }' "$results"
}
echo
printf '%-70s %5s %7s %9s  %s\n' target cores ratio bound met
for tree in "${trees[@]}"; do
  label=${tree%%|*}
  for c in "$cores" 2; do
    target "$label, cached" "$c" "rhash -r" 3
    target "$label, cached" "$c" "hashdeep -r -a" 3
    target "$label, cached" "$c" "cksfv -r" 1
    target "$label, cached" "$c" "wexil, one dir" 1.3
    target "$label, cold" "$c" "hashdeep -r" 2
  done
done
for entry in "${memory[@]}"; do
  kib=${entry#*|}
  name=${entry%|*}
  printf '%-70s %5s %5.1f MiB < %6s  %s\n' "peak memory, 1,000,000 files, ${name%% (*}" "$cores" \
    "$(awk -v k="$kib" 'BEGIN { print k / 1024 }')" "32 MiB" "$([ "$kib" -lt 32768 ] && echo yes || echo NO)"
done
