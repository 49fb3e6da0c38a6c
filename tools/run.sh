#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds WEXIL (installing what is missing) and runs it in the directory the
# command was started from, with the arguments given. It builds in build/run,
# a directory of its own, so that a developer's build/ keeps its tests.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/setup.sh" build
cmake -S "$top" -B "$top/build/run" -DCMAKE_BUILD_TYPE=Release -DWEXIL_TESTS=OFF >/dev/null
cmake --build "$top/build/run" --parallel >/dev/null
exec "$top/build/run/wexil" "$@"
