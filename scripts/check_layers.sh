#!/usr/bin/env bash
# Fails when a source file includes a header of a layer above its own.
# Layers point down only: dom <- xpath, serialize <- xslt <- tcl, and the
# event parser (expatcmd) sits beside xslt.  The kelp command lives in dom/
# but drives the event parser: it alone may include the event parser's
# public headers and the encodings table.
#
# Usage: check_layers.sh [source root]   (default: the repository root)
set -euo pipefail
root=${1:-$(dirname "$0")/..}
cd "$root"

# directory -> the directories its files must not include from
declare -A forbidden=(
    [dom]="xpath serialize xslt tcl expatcmd parsers"
    [parsers]="xslt tcl expatcmd"
    [xpath]="serialize xslt tcl expatcmd"
    [serialize]="xslt tcl expatcmd"
    [xslt]="tcl expatcmd"
    [expatcmd]="tcl"
)
# file -> the headers it may include in spite of its directory's rule
declare -A allowed=(
    [dom/kelpcmd.cpp]="expatcmd/expatcmd.h expatcmd/builderhooks.h parsers/encodings.h"
)

status=0
for dir in "${!forbidden[@]}"; do
    [ -d "$dir" ] || continue
    pattern=$(tr ' ' '|' <<<"${forbidden[$dir]}")
    while IFS= read -r hit; do
        file=${hit%%:*}
        header=$(sed -E 's/.*#[[:space:]]*include[[:space:]]*[<"]([^>"]*)[>"].*/\1/' <<<"${hit#*:*:}")
        case " ${allowed[$file]:-} " in *" $header "*) continue ;; esac
        echo "layer violation: $hit" >&2
        status=1
    done < <(grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"]($pattern)/" \
                  --include='*.c' --include='*.cpp' --include='*.h' "$dir" || true)
done
[ $status -eq 0 ] && echo "layers: no include runs up the layers"
exit $status
