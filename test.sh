#!/usr/bin/env bash
# Builds kelp and runs every test twice: once in a warning-free release
# build, once under AddressSanitizer and UndefinedBehaviorSanitizer (leaks
# count as failures), both replaying the fuzz corpora; then the thread
# stress test under ThreadSanitizer; then builds the fuzz harnesses with
# clang and fuzzes each for a few seconds.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
for variant in release sanitize tsan; do
  dir=build-test-$variant
  flags=(-DKELP_WERROR=ON)
  [ $variant = sanitize ] && flags+=(-DKELP_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
  [ $variant = tsan ] && flags+=(-DKELP_TSAN=ON -DCMAKE_BUILD_TYPE=Debug)
  echo "=== $variant build"
  cmake -S . -B $dir "${flags[@]}" >/dev/null
  cmake --build $dir -j"$jobs"
  # The benchmarks are not tests, but they must keep building.
  [ $variant = release ] && cmake --build $dir -j"$jobs" --target bench
  echo "=== $variant tests"
  ctest --test-dir $dir --output-on-failure -j"$jobs"
done
echo "=== fuzz harnesses (corpus replay and a short run of each)"
bash tests/fuzz/run.sh "${KELP_FUZZ_MINUTES:-0.1}" build-test-fuzz
