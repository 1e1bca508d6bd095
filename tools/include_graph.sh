#!/usr/bin/env bash
# include_graph.sh: the include graph of src/, one module (a header and its
# source) a line, from the top layer down, each with the modules it
# includes. Every include must point to a lower layer of LAYERS, so no
# include runs back up and there can be no cycle; exits 1 when one does not,
# or when a module is missing from LAYERS (a new module gets its place there).
set -euo pipefail
cd "$(dirname "$0")/../src"

# Bottom first. Modules on one line share a layer and include none of each other.
LAYERS="
types utils threads simd
move bitboards
attacks
position
movegen
perft
nnue
evaluate wdl_model
transposition parameters
see tablebases
strength
search_records
ordering correction
timeman
search
engine
genfens options bench
uci
main
"

edges=$(for f in *.h *.cpp; do
    m=${f%.*}
    sed -nE 's/^#include "([a-z0-9_]+)\.h".*/\1/p' "$f" | while read -r dep; do
        if [ "$dep" != "$m" ]; then echo "$m $dep"; fi
    done
done | sort -u)

awk -v layers="$LAYERS" -v modules="$(ls *.h *.cpp | sed 's/\.[a-z]*$//' | sort -u | tr '\n' ' ')" '
BEGIN {
    n = split(layers, rows, "\n"); level = 0
    for (i = 1; i <= n; i++) {
        if (rows[i] ~ /^[[:space:]]*$/) continue
        level++; k = split(rows[i], names, " ")
        for (j = 1; j <= k; j++) { layer[names[j]] = level; order[++count] = names[j] }
    }
    bad = 0
    k = split(modules, present, " ")
    for (j = 1; j <= k; j++) if (!(present[j] in layer)) { print "not in LAYERS: " present[j]; bad = 1 }
}
{
    deps[$1] = deps[$1] " " $2
    if (!($2 in layer) || !($1 in layer)) next
    if (layer[$2] >= layer[$1]) { upward = upward "  " $1 " -> " $2 "\n"; bad = 1 }
}
END {
    for (i = count; i >= 1; i--) {
        m = order[i]
        printf "%-15s ->%s\n", m, (m in deps) ? deps[m] : ""
    }
    if (upward != "") printf "includes that run back up (or across a layer):\n%s", upward
    else print "no include runs back up: no cycle"
    exit bad
}' <<<"$edges"
