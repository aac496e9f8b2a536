#!/usr/bin/env bash
# Fuzzes every harness for MINUTES minutes (fractions allowed: 0.1 is six
# seconds), at most FUZZ_JOBS at a time (default: the number of cores, at
# most 6), after replaying each seed corpus once.  Builds the harnesses
# first (tests/fuzz/build.sh) into BUILD_DIR (default build-fuzz).  New
# inputs go to a work directory (FUZZ_WORK, default a fresh temporary
# one), never into the seed corpora.  Exits non-zero on any finding; the
# input of a finding is minimized and its path printed.
#
#   tests/fuzz/run.sh MINUTES [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
[ $# -ge 1 ] || { echo "usage: $0 MINUTES [BUILD_DIR]" >&2; exit 2; }
seconds=$(awk -v m="$1" 'BEGIN { s = int(m * 60); print (s < 1 ? 1 : s) }')
build=${2:-$top/build-fuzz}
work=${FUZZ_WORK:-$(mktemp -d)}
jobs=${FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}
[ "$jobs" -gt 6 ] && jobs=6

bash "$here/build.sh" "$build"
bin=$build/tests/fuzz
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Inputs are capped at 4 KB; more than 2 GB or 10 s for one is a finding
# (see README for the triage rule).
limits=(-max_len=4096 -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=2048)

fuzz_one() {
  local name=$1 dir=$work/$1
  mkdir -p "$dir/corpus"
  if ! "$bin/fuzz_$name" "${limits[@]}" -runs=0 "$here/corpus/$name" >"$dir/replay.log" 2>&1; then
    echo "FINDING in $name replaying its seed corpus: $dir/replay.log"
    return 1
  fi
  if "$bin/fuzz_$name" "${limits[@]}" -dict="$here/kelp.dict" -max_total_time="$seconds" \
       -print_final_stats=1 -artifact_prefix="$dir/" "$dir/corpus" "$here/corpus/$name" \
       >"$dir/fuzz.log" 2>&1; then
    local execs cov
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/fuzz.log")
    cov=$(grep -o 'cov: [0-9]*' "$dir/fuzz.log" | tail -1)
    echo "$name: ${seconds}s, $execs runs, $cov"
    return 0
  fi
  echo "FINDING in $name: $dir/fuzz.log"
  for crash in "$dir"/crash-* "$dir"/timeout-* "$dir"/leak-* "$dir"/oom-* "$dir"/slow-unit-*; do
    [ -e "$crash" ] || continue
    "$bin/fuzz_$name" "${limits[@]}" -minimize_crash=1 -runs=20000 \
      -exact_artifact_path="$crash.min" "$crash" >"$crash.min.log" 2>&1 || true
    [ -e "$crash.min" ] && echo "  minimized input: $crash.min" || echo "  input: $crash"
  done
  return 1
}

names=()
for src in "$here"/*_fuzz.cpp; do
  n=$(basename "$src" _fuzz.cpp)
  names+=("$n")
done
status=0
pids=()
for n in "${names[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
  fuzz_one "$n" &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p" || status=1; done
[ $status -eq 0 ] && echo "no findings (work directory $work)"
exit $status
