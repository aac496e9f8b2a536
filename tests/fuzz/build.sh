#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer into DIR (default build-fuzz at the top of
# the checkout), node records served from malloc (KELP_MALLOC_NODES) so
# that a use of a freed node is reported.  KELP_FUZZ_CMAKE_ARGS adds
# CMake arguments.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
dir=${1:-$top/build-fuzz}
bash "$top/scripts/deps.sh" fuzz
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 6 ] && jobs=6
# shellcheck disable=SC2086
CC=clang CXX=clang++ cmake -S "$top" -B "$dir" -DKELP_FUZZ=ON -DKELP_SANITIZE=ON -DKELP_MALLOC_NODES=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link \
  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link ${KELP_FUZZ_CMAKE_ARGS:-} >/dev/null
cmake --build "$dir" -j"$jobs" --target fuzz_harnesses
