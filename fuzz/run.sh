#!/usr/bin/env bash
# Runs one libFuzzer target for a number of seconds, single job, from its seed corpus.
#   fuzz/run.sh TARGET SECONDS [extra libFuzzer flags]
# TARGET is one of those in fuzz/CMakeLists.txt (the build dir's fuzz/targets.txt).
# The build dir is $FUZZ_BUILD_DIR (default ./build-fuzz, `cmake --preset fuzz`).
# New inputs go to $FUZZ_WORK_DIR/<target> (default /tmp/mmlgw-fuzz), never into the seeds;
# crashes are written there too and the script exits non-zero.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
target=${1:?usage: fuzz/run.sh TARGET SECONDS}
seconds=${2:?usage: fuzz/run.sh TARGET SECONDS}
shift 2
build=${FUZZ_BUILD_DIR:-$here/../build-fuzz}
work=${FUZZ_WORK_DIR:-/tmp/mmlgw-fuzz}/$target
binary=$build/fuzz/fuzz_$target
[ -x "$binary" ] || { echo "no $binary: build it first (fuzz/README.md)" >&2; exit 2; }
mkdir -p "$work/corpus" "$work/artifacts"
max_len=$(awk -v t="$target" '$1 == t { print $2 }' "$build/fuzz/targets.txt")
[ -n "$max_len" ] || { echo "no target $target in $build/fuzz/targets.txt" >&2; exit 2; }
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
exec "$binary" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$@" \
  "$work/corpus" "$here/corpus/$target"
