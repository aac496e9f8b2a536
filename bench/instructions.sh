#!/usr/bin/env bash
# Instructions each benchmark phase executes with two builds, counted by
# valgrind (callgrind's "Collected"): unlike times, the counts do not move
# with the machine's load.  Subtract the "read" phase (Tcl start-up and
# reading the file) to get the phase's own work.
#
#   bench/instructions.sh BUILD_A BUILD_B FILE [PHASE...]
#   (phases: read parse xpath serialize expat; default all)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
a=$1 b=$2 file=$3
shift 3
phases=("$@")
[ ${#phases[@]} -eq 0 ] && phases=(read parse xpath serialize expat)
queries=${QUERIES:-$here/../../shared/bench/queries.tsv}
[ -f "$queries" ] || queries=/work/shared/bench/queries.tsv
for phase in "${phases[@]}"; do
    for build in "$a" "$b"; do
        n=$(TCLLIBPATH=$build valgrind --tool=callgrind --callgrind-out-file=/dev/null \
                tclsh "$here/phase.tcl" "$phase" "$file" "$queries" 2>&1 |
            sed -n 's/.*Collected : //p')
        echo "$phase $build $n"
    done
done
