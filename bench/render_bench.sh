#!/usr/bin/env bash
# Builds and runs the answer rendering benchmark (not a test).
#   bench/render_bench.sh                 # build in ./build, 10,000 rows, best of 5
#   BUILD_DIR=/tmp/b bench/render_bench.sh 20000 3
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target render_bench -j"$(nproc)" >/dev/null
exec "$build/bench/render_bench" "$@"
