#!/usr/bin/env bash
# Runs every fuzz target for a short time from its seeds (default 30 s each), one at a time;
# fails at the first target that finds something.
#   fuzz/smoke.sh [SECONDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
seconds=${1:-30}
build=${FUZZ_BUILD_DIR:-$here/../build-fuzz}
log=$(mktemp)
trap 'rm -f "$log"' EXIT
for target in $(awk '{ print $1 }' "$build/fuzz/targets.txt"); do
  if ! "$here/run.sh" "$target" "$seconds" >"$log" 2>&1; then
    tail -60 "$log" >&2
    echo "fuzz target $target failed" >&2
    exit 1
  fi
  echo "$target: $(grep -Eo 'stat::number_of_executed_units: [0-9]+' "$log" | grep -Eo '[0-9]+$') runs in $seconds s"
done
