#!/usr/bin/env bash
# Speed figures beside Debian's stockfish, measured in one run on one machine,
# each with the goal it is held to:
#   perft: leaves/s of "go perft 6" (start position) and "go perft 5"
#     (Kiwipete) against stockfish's (goal x1.3)
#   search: nps of "ferrolan bench" against "stockfish bench 16 1 13" (goal
#     x1.5), best of ROUNDS alternating runs
#   threads: nps of "go infinite" on one middlegame for each of THREADS,
#     SECONDS_EACH each, as a speed-up over one thread (goals x7.5 at 8, x12 at 14)
#   selfplay: positions/s of one datagen thread over POSITIONS positions
#     (goal: up by at least the bench factor)
# With BASE (an earlier engine) and BASE_DATAGEN (its datagen) the bench and
# self-play figures are also given as factors over the earlier build, runs
# alternating; the self-play output must be byte for byte the same.
#
# Usage: bench/compare.sh [ENGINE] [STOCKFISH]   (defaults ./ferrolan, stockfish)
# Environment: SKIP="perft search threads selfplay" (any of them), ROUNDS (3),
# THREADS ("1 8 14"), SECONDS_EACH (10), DATAGEN (default: the tools build beside
# the engine's default build), POSITIONS (5000), BASE, BASE_DATAGEN, BOOK (EPD
# start lines for self-play; set it when BASE_DATAGEN has a book of its own by
# default, or the two outputs cannot match).
set -euo pipefail
engine=$(realpath "${1:-./ferrolan}")
sf=${2:-$(command -v stockfish || echo /usr/games/stockfish)}
skip=" ${SKIP:-} "
rounds=${ROUNDS:-3}
thread_counts=${THREADS:-1 8 14}
seconds=${SECONDS_EACH:-10}
positions=${POSITIONS:-5000}
repo=$(cd "$(dirname "$0")/.." && pwd)
datagen=${DATAGEN:-$repo/build/release-native/tools/datagen}
base=${BASE:+$(realpath "$BASE")}
base_datagen=${BASE_DATAGEN:+$(realpath "$BASE_DATAGEN")}
book_flag=()
[[ -n ${BOOK:-} ]] && book_flag=(--book "$(realpath "$BOOK")")
kiwipete="r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1"
middlegame="r1bq1rk1/pp2b1pp/n1pp1n2/3P1p2/2P1p3/2N1P2N/PP2BPPP/R1BQ1RK1 b - - 2 10"

now_ms() { date +%s%3N; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
max() { awk -v a="$1" -v b="$2" 'BEGIN { print (a > b ? a : b) }'; }
verdict() { awk -v r="$1" -v g="$2" 'BEGIN { print (r >= g ? "met" : "not met") }'; }

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the start"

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

if [[ $skip != *" perft "* ]]; then
  for case in "startpos|6" "fen $kiwipete|5"; do
    pos=${case%|*}; depth=${case#*|}
    f=$(ferrolan_perft "$pos" "$depth"); s=$(stockfish_perft "$pos" "$depth")
    r=$(ratio "$f" "$s")
    echo "perft ${pos%% *} depth $depth: ferrolan $f leaves/s, stockfish $s leaves/s, ratio $r (goal 1.3: $(verdict "$r" 1.3))"
  done
fi

bench_factor=""
if [[ $skip != *" search "* ]]; then
  fbest=0; sbest=0; bbest=0; signature=""; base_signature=""
  for _ in $(seq "$rounds"); do
    f=$("$engine" bench | tail -1)
    signature=${f%% *}; fbest=$(max "$fbest" "$(echo "$f" | awk '{print $3}')")
    s=$("$sf" bench 16 1 13 2>&1 | awk '/Nodes\/second/{print $3}')
    sbest=$(max "$sbest" "$s")
    if [[ -n $base ]]; then
      b=$("$base" bench | tail -1)
      base_signature=${b%% *}; bbest=$(max "$bbest" "$(echo "$b" | awk '{print $3}')")
    fi
  done
  r=$(ratio "$fbest" "$sbest")
  echo "bench (best of $rounds): ferrolan signature $signature, $fbest nps; stockfish $sbest nps; ratio $r (goal 1.5: $(verdict "$r" 1.5))"
  if [[ -n $base ]]; then
    bench_factor=$(ratio "$fbest" "$bbest")
    echo "bench against $base: signature $base_signature, $bbest nps; factor $bench_factor"
  fi
fi

if [[ $skip != *" threads "* ]]; then
  one=0
  for t in $thread_counts; do
    nps=$( (printf 'setoption name Threads value %s\nposition fen %s\ngo infinite\n' "$t" "$middlegame"; sleep "$seconds"; echo stop; sleep 1; echo quit) \
           | "$engine" | awk '/^info depth/{n=$0} END{split(n, w, " "); for (i = 1; i < length(w); i++) if (w[i] == "nps") print w[i + 1]}')
    [ "$t" = 1 ] && one=$nps
    line="threads $t: $nps nps"
    if [ "$one" != 0 ] && [ "$t" != 1 ]; then
      r=$(ratio "$nps" "$one"); line="$line, speed-up $r"
      case $t in
        8) line="$line (goal 7.5: $(verdict "$r" 7.5))" ;;
        14) line="$line (goal 12: $(verdict "$r" 12))" ;;
      esac
    fi
    echo "$line"
  done
fi

# Positions per second of one self-play thread; the output file is the same
# whatever the speed, so two builds can be checked against each other.
selfplay() {
  local dir start end
  dir=$(mktemp -d)
  start=$(now_ms)
  "$1" --out "$dir/data.bin" --positions "$positions" --threads 1 --seed 1 --report 0 "${book_flag[@]}" > /dev/null
  end=$(now_ms)
  local written=$(( $(stat -c %s "$dir/data.bin") / 32 ))
  echo "$(( written * 1000 / (end - start + 1) )) $(md5sum < "$dir/data.bin" | cut -c1-12)"
  rm -rf "$dir"
}

if [[ $skip != *" selfplay "* ]]; then
  if [[ ! -x $datagen ]]; then
    echo "selfplay: no datagen at $datagen (make tools, or set DATAGEN)"
  else
    read -r pps sum < <(selfplay "$datagen")
    line="selfplay: $pps positions/s (1 thread, $positions positions, data $sum)"
    if [[ -n $base_datagen ]]; then
      read -r bpps bsum < <(selfplay "$base_datagen")
      for _ in $(seq 2 "$rounds"); do
        pps=$(max "$pps" "$(selfplay "$datagen" | cut -d' ' -f1)")
        bpps=$(max "$bpps" "$(selfplay "$base_datagen" | cut -d' ' -f1)")
      done
      f=$(ratio "$pps" "$bpps")
      line="selfplay (best of $rounds): $pps positions/s, $base_datagen $bpps positions/s (data $bsum$([ "$sum" = "$bsum" ] && echo ", the same" || echo ", DIFFERENT")); factor $f"
      [[ -n $bench_factor ]] && line="$line (goal: at least the bench factor $bench_factor: $(verdict "$f" "$bench_factor"))"
    fi
    echo "$line"
  fi
fi

echo "machine: load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
