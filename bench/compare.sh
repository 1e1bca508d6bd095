#!/usr/bin/env bash
# Speed figures beside Debian's stockfish, measured in one run on one machine:
#   perft: leaves/s of "go perft 6" (start position) and "go perft 5" (Kiwipete)
#   search: nps of "ferrolan bench" and of "stockfish bench" (16 MB, 1 thread)
#   threads: Ferrolan's nps with 1, 2, 4 and 8 threads on one middlegame, 10 s each
# Usage: bench/compare.sh [ENGINE] [STOCKFISH]   (defaults ./ferrolan, stockfish)
# Sections can be skipped with SKIP=threads (or perft, search), space-separated.
set -euo pipefail
engine=$(realpath "${1:-./ferrolan}")
sf=${2:-$(command -v stockfish || echo /usr/games/stockfish)}
skip=" ${SKIP:-} "
kiwipete="r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1"
middlegame="r1bq1rk1/pp2b1pp/n1pp1n2/3P1p2/2P1p3/2N1P2N/PP2BPPP/R1BQ1RK1 b - - 2 10"

now_ms() { date +%s%3N; }

# Ferrolan prints its own leaves/s; stockfish only the count, so time it.
# A perft piped in finishes with its report before the engine ends.
ferrolan_perft() {
  printf 'position %s\ngo perft %s\n' "$1" "$2" | "$engine" | awk '/NPS:/{print $2}'
}
stockfish_perft() {
  local start end nodes
  start=$(now_ms)
  nodes=$(printf 'position %s\ngo perft %s\nquit\n' "$1" "$2" | "$sf" | awk '/Nodes searched/{print $3}')
  end=$(now_ms)
  echo $(( nodes * 1000 / (end - start + 1) ))
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

if [[ $skip != *" perft "* ]]; then
  for case in "startpos|6" "fen $kiwipete|5"; do
    pos=${case%|*}; depth=${case#*|}
    f=$(ferrolan_perft "$pos" "$depth"); s=$(stockfish_perft "$pos" "$depth")
    echo "perft ${pos%% *} depth $depth: ferrolan $f leaves/s, stockfish $s leaves/s, ratio $(ratio "$f" "$s")"
  done
fi

if [[ $skip != *" search "* ]]; then
  f=$("$engine" bench | tail -1)
  s=$("$sf" bench 16 1 2>&1 | awk '/Nodes\/second/{print $3}')
  fnps=$(echo "$f" | awk '{print $3}')
  echo "bench: ferrolan signature $(echo "$f" | awk '{print $1}'), $fnps nps; stockfish $s nps; ratio $(ratio "$fnps" "$s")"
fi

if [[ $skip != *" threads "* ]]; then
  base=0
  for t in 1 2 4 8; do
    nps=$( (printf 'setoption name Threads value %s\nposition fen %s\ngo infinite\n' "$t" "$middlegame"; sleep 10; echo stop; sleep 1; echo quit) \
           | "$engine" | awk '/^info depth/{n=$0} END{split(n, w, " "); for (i = 1; i < length(w); i++) if (w[i] == "nps") print w[i + 1]}')
    [ "$t" = 1 ] && base=$nps
    echo "threads $t: $nps nps, speed-up $(ratio "$nps" "$base")"
  done
fi
