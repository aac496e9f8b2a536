#!/usr/bin/env bash
# Builds kelp and runs the demonstration in examples/demo.tcl.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc 2>/dev/null || echo 2)" >/dev/null
TCLLIBPATH=$PWD/build tclsh examples/demo.tcl
