#!/usr/bin/env bash
# bench_check.sh [ENGINE]: the bench signature of ENGINE (default ./ferrolan)
# against the last "Bench: N" line of the commit messages, which every commit
# that changes the search or the network ends with. Exits 1 when they differ.
set -euo pipefail
cd "$(dirname "$0")/.."
engine=${1:-./ferrolan}

last_recorded() {
    git log -1 -E --grep='^Bench: [0-9]+[[:space:]]*$' --format=%B | sed -nE 's/^Bench: ([0-9]+)[[:space:]]*$/\1/p' | tail -1
}

git rev-parse --git-dir >/dev/null 2>&1 || { echo "bench check: not a git clone, no commit messages to read" >&2; exit 1; }
expected=$(last_recorded)
# A shallow clone may not reach the last commit that recorded one.
if [ -z "$expected" ] && [ "$(git rev-parse --is-shallow-repository)" = true ]; then
    git fetch -q --unshallow >/dev/null 2>&1 || true
    expected=$(last_recorded)
fi
[ -n "$expected" ] || { echo "bench check: no 'Bench: N' line in the commit messages" >&2; exit 1; }

actual=$("$engine" bench | tail -1 | awk '{print $1}')
if [ "$actual" != "$expected" ]; then
    echo "bench check: ./ferrolan bench gives $actual nodes, the last Bench: line says $expected" >&2
    echo "(a commit that changes the search or the network ends its message with Bench: $actual)" >&2
    exit 1
fi
echo "bench check: $actual nodes, as the last Bench: line says"
