#!/usr/bin/env bash
# Builds kelp and runs every test twice: once in a warning-free release
# build, once under AddressSanitizer and UndefinedBehaviorSanitizer (leaks
# count as failures); then the thread stress test under ThreadSanitizer.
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
  echo "=== $variant tests"
  ctest --test-dir $dir --output-on-failure -j"$jobs"
done
