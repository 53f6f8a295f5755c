#!/usr/bin/env bash
# The benchmarks: the gateway side by side with the tools an operator would otherwise use (see
# bench/README.md). Installs what is missing, builds what it needs, runs the areas and adds the
# run's results table to bench/README.md. The ssh area runs as root; all of them take a few
# minutes.
#
#   bench/run.sh [--rounds N] [--shells N] [--snmp-seconds N]
#                [--only mml,throughput,ssh,snmp,render,memory,budgets,local,notify_flood,
#                        observe,completion,line_editor]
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
  --target mmlgw snmp_probe mml_baseline mml_shell_client snmp_bench render_bench \
  completion_bench line_editor_bench >/dev/null
exec /usr/bin/python3 bench/run.py --build "$build" --command "bench/run.sh${*:+ $*}" "$@"
