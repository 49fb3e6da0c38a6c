#!/bin/sh
# SPDX-License-Identifier: MIT
# The include graph of the code in checksum/, list/, run/ and support/: how
# often each folder includes another, then the rules it must keep. Fails
# when one is broken:
#   - the layers run on top of list/, on top of checksum/, on top of
#     support/, and a file includes only its own layer or those below it;
#     tests and fuzz targets too, which may also include the test drivers
#     (test/), the fake and the contract, as product code may not;
#   - support/'s own files include none of its platform folders, and
#     support/posix/ nothing of support/linux/, which builds on it;
#   - no module (a source with its header) of the product code (not tests,
#     fuzz targets, the fake or the contract) reaches itself through others.
# Run from anywhere: tools/include_graph.sh [--edges] (--edges also prints
# every include).
set -eu
cd "$(dirname "$0")/.."

# "file included" for every project include; a source including its own
# header is no edge.
edges=$(git ls-files 'checksum/*' 'list/*' 'run/*' 'support/*' | grep -E '\.(cpp|h)$' | while read -r file; do
  sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file" | while read -r included; do
    [ "${file%.cpp}.h" = "$included" ] && continue
    printf '%s %s\n' "$file" "$included"
  done
done)

[ "${1:-}" = --edges ] && printf '%s\n' "$edges"

# Folders are the first level, but support/'s platform folders count apart.
printf '%s\n' "$edges" | awk '
  function folder(path) {
    if (path ~ /^support\/[a-z0-9]+\//) { split(path, part, "/"); return part[1] "/" part[2] }
    split(path, part, "/"); return part[1]
  }
  { from = folder($1); to = folder($2); if (from != to) count[from " -> " to]++ }
  END { for (edge in count) printf "%-32s %d\n", edge, count[edge] | "sort"; close("sort") }'

printf '%s\n' "$edges" | awk '
  function top(path) { split(path, part, "/"); return part[1] }
  # The platform folder of support/ a path is in, or "".
  function platform(path,    part) {
    if (path !~ /^support\/[a-z0-9]+\//) return ""
    split(path, part, "/"); return part[2]
  }
  function testing(path) {
    return path ~ /_(test|fuzz)\.cpp$/ || path ~ /^support\/(fake|contract)\// ||
           path == "support/msdos/contract_main.cpp"
  }
  # Test code may also include the test drivers, the fake and the contract;
  # product code none of them.
  function wrong(from, to) {
    if (to ~ /^test\// || to ~ /^support\/(fake|contract)\//) return !testing(from)
    if (rank[top(to)] > rank[top(from)]) return 1
    if (top(from) == "support" && platform(to) != "" && platform(from) == "") return 1
    return platform(from) == "posix" && platform(to) == "linux"
  }
  function product(path) { return !testing(path) }
  BEGIN { rank["support"] = 1; rank["checksum"] = 2; rank["list"] = 3; rank["run"] = 4 }
  # A file and its header are one node, so that a circle through a pair shows.
  function node(path) { sub(/\.(cpp|h)$/, "", path); return path }
  function visit(n,    i, m) {
    state[n] = 1; stack[++depth] = n
    for (i = 1; i <= outs[n]; i++) {
      m = out[n, i]
      if (state[m] == 1) report(m)
      else if (state[m] == 0) visit(m)
    }
    depth--; state[n] = 2
  }
  function report(m,    i, start, path, allowed) {
    for (i = depth; i >= 1 && stack[i] != m; i--) start = i
    start = i; path = ""; allowed = 1
    for (i = start; i <= depth; i++) {
      path = path stack[i] " -> "
      if (stack[i] !~ /^support\/msdos\/(runtime|start)$/) allowed = 0
    }
    if (!allowed) { print "circle: " path m; failed = 1 }
  }
  {
    if (wrong($1, $2)) { print "wrong way: " $1 " includes " $2; failed = 1 }
    if (!product($1)) next
    from = node($1); to = node($2)
    if (from != to && !seen[from, to]++) out[from, ++outs[from]] = to
    nodes[from]; nodes[to]
  }
  END {
    for (n in nodes) if (state[n] == 0) visit(n)
    exit failed
  }'
