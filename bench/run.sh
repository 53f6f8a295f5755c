#!/usr/bin/env bash
# The benchmarks: the gateway side by side with the tools an operator would otherwise use (see
# bench/README.md). Installs what is missing, builds what it needs, runs every comparison and
# writes the results table into bench/README.md. Runs as root; takes a few minutes.
#
#   bench/run.sh [--rounds N] [--shells N] [--snmp-seconds N]
#                [--only mml,ssh,snmp,render,memory]
#                [--no-write]
#
# Environment: BUILD_DIR (default ./build, RelWithDebInfo), BUILD_LOCK (a file to hold with
# flock while building, for machines shared with other builds).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps --bench
build=${BUILD_DIR:-build}
[ -f "$build/CMakeCache.txt" ] ||
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
lock=()
[ -z "${BUILD_LOCK:-}" ] || lock=(flock "$BUILD_LOCK")
"${lock[@]}" cmake --build "$build" -j"$(nproc)" \
  --target mmlgw mml_baseline mml_shell_client snmp_bench render_bench >/dev/null
exec /usr/bin/python3 bench/run.py --build "$build" --command "bench/run.sh${*:+ $*}" "$@"
