#!/usr/bin/env bash
# Instructions of one dom parse from Tcl against the copying-expat floor,
# counted by valgrind (callgrind's "Collected", only inside the timed
# calls): unlike times, the counts do not move with the machine's load.
#
#   bench/parse_instructions.sh BUILD FILE...
#
# BUILD is a release build directory with the parse_bench target built.
# Per file: the floor (parse_bench --parser expat-copy, inside its parse
# function, divided by the four parses it makes: warm-up and three
# rounds), dom parse of the file as a Tcl string and from a binary
# channel (inside the dom parse command), and their ratios to the floor.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1
shift
count() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 |
        sed -n 's/.*Collected : //p'
}
printf '%-14s %14s %14s %6s %14s %6s\n' file floor string ratio channel ratio
for file in "$@"; do
    floor=$(count --toggle-collect='*parseExpat(*' "$build/bench/parse_bench" \
                --seconds 0 --parser expat-copy "$file")
    floor=$((floor / 4))
    string=$(TCLLIBPATH=$build count --toggle-collect='tcldomParse*' \
                 tclsh "$here/phase.tcl" parse "$file" /dev/null)
    channel=$(TCLLIBPATH=$build count --toggle-collect='tcldomParse*' \
                  tclsh "$here/phase.tcl" parse-channel "$file" /dev/null)
    awk -v f="$(basename "$file")" -v a="$floor" -v s="$string" -v c="$channel" \
        'BEGIN { printf "%-14s %14.0f %14.0f %6.3f %14.0f %6.3f\n", f, a, s, s / a, c, c / a }'
done
