#!/usr/bin/env bash
# Fast games that hunt for faults rather than measure strength: fastchess at
# 1+0.01 with Ferrolan on 1 and on 4 threads, against Toga II and against
# itself; then the faults each engine made (time losses, illegal moves,
# crashes and disconnects, stalls) and the warnings fastchess gave.
#   bench/stress.sh [ENGINE] [GAMES] [OPENINGS]
#   ENGINE    the engine under test (default ./ferrolan)
#   GAMES     games per pairing; four pairings (default 250: 1,000 games)
#   OPENINGS  an .epd or .pgn file of openings (or set OPENINGS); without one
#             a handful of built-in positions is played from both sides
# Environment: FASTCHESS (else fastchess on PATH), TOGA (else toga2 on PATH or
# in /usr/games), TC (1+0.01), CONCURRENCY (2), THREADS ("1 4"), SEED (1),
# OUT (folder for logs and games, default ./stress-<time> under the current one).
# Exit status 0 when the engine under test made no fault, 1 when it did.
set -euo pipefail
[ "${1:-}" = "-h" ] || [ "${1:-}" = "--help" ] && { sed -n '2,15p' "$0"; exit 0; }

engine=$(realpath "${1:-./ferrolan}")
games=${2:-250}
openings=${3:-${OPENINGS:-}}
fc=${FASTCHESS:-$(command -v fastchess || true)}
toga=${TOGA:-$(command -v toga2 || echo /usr/games/toga2)}
tc=${TC:-1+0.01}
conc=${CONCURRENCY:-2}
threads=${THREADS:-1 4}
out=$(realpath -m "${OUT:-stress-$(date +%Y%m%d-%H%M%S)}")
[ -x "$engine" ] || { echo "no engine at $engine" >&2; exit 2; }
[ -x "$fc" ] || { echo "fastchess not found: set FASTCHESS or put it on PATH" >&2; exit 2; }
[ -x "$toga" ] || { echo "toga2 not found: set TOGA or install toga2" >&2; exit 2; }
mkdir -p "$out"

if [ -z "$openings" ]; then
  # Open positions and closed ones, an endgame and a promotion race.
  openings=$out/openings.epd
  cat > "$openings" <<'EOF'
rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1
rnbqkbnr/pppppppp/8/8/3P4/8/PPP1PPPP/RNBQKBNR b KQkq - 0 1
rnbqkb1r/pppppppp/5n2/8/2P5/8/PP1PPPPP/RNBQKBNR w KQkq - 1 2
r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3
rnbqkbnr/pp1ppppp/8/2p5/4P3/8/PPPP1PPP/RNBQKBNR w KQkq c6 0 2
rnbqkb1r/ppp1pppp/5n2/3p4/3P4/5N2/PPP1PPPP/RNBQKB1R w KQkq - 2 3
r1bq1rk1/pp2b1pp/n1pp1n2/3P1p2/2P1p3/2N1P2N/PP2BPPP/R1BQ1RK1 b - - 2 10
8/5k2/1p4p1/p1pK3p/P2n1P1P/6P1/1P6/4R3 b - - 14 63
8/P6k/8/8/8/8/6Kp/8 w - - 0 1
r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1
EOF
fi
case "$openings" in *.pgn) format=pgn ;; *) format=epd ;; esac

# pairing name, then the two engines' fastchess arguments
play() {
  local name=$1 first=$2 second=$3
  # shellcheck disable=SC2086
  (cd "$out" && "$fc" -engine $first -engine $second -each tc="$tc" option.Hash=16 \
      -rounds $(( (games + 1) / 2 )) -repeat -openings file="$openings" format=$format order=random \
      -srand "${SEED:-1}" -concurrency "$conc" -recover -pgnout file="$name.pgn" > "$name.log" 2>&1) || true
}

# Faults by kind for one engine name, from the games' final lines:
# "Finished game 7 (A vs B): 0-1 {White loses on time (12ms overrun)}".
faults() {
  awk -v who="$2" '
    /^Finished game/ {
      match($0, /\(.* vs .*\):/); pair = substr($0, RSTART + 1, RLENGTH - 3)
      split(pair, names, " vs "); reason = $0; sub(/^[^{]*\{/, "", reason)
      colour = reason ~ /^White/ ? 1 : reason ~ /^Black/ ? 2 : 0
      games++
      if (colour == 0 || names[colour] != who) next
      if (reason ~ /loses on time/) t++
      else if (reason ~ /illegal move/) i++
      else if (reason ~ /disconnects/) d++
      else if (reason ~ /stalls/) s++
    }
    END { printf "%d %d %d %d %d\n", games, t, i, d, s }' "$1"
}

printf '%-22s %6s %9s %7s %12s %7s   %s\n' pairing games "time loss" illegal "crash/disc." stalls "(engine under test; opponent)"
total_games=0; total_faults=0
for n in $threads; do
  ours="cmd=$engine name=Ferrolan-${n}t option.Threads=$n"
  for opponent in toga self; do
    if [ "$opponent" = toga ]; then
      name=ferrolan-${n}t-vs-toga2
      play "$name" "$ours" "cmd=$toga name=TogaII option.OwnBook=false"
      read -r g t i d s < <(faults "$out/$name.log" "Ferrolan-${n}t")
      read -r _ ot oi od os < <(faults "$out/$name.log" TogaII)
    else
      name=ferrolan-${n}t-vs-self
      play "$name" "$ours" "cmd=$engine name=Ferrolan-${n}t-b option.Threads=$n"
      read -r g t i d s < <(faults "$out/$name.log" "Ferrolan-${n}t")
      read -r _ t2 i2 d2 s2 < <(faults "$out/$name.log" "Ferrolan-${n}t-b")
      t=$((t + t2)); i=$((i + i2)); d=$((d + d2)); s=$((s + s2)); ot=-; oi=-; od=-; os=-
    fi
    printf '%-22s %6d %9s %7s %12s %7s\n' "$name" "$g" "$t; $ot" "$i; $oi" "$d; $od" "$s; $os"
    total_games=$((total_games + g)); total_faults=$((total_faults + t + i + d + s))
  done
done

echo "warnings from fastchess, by kind (engine under test and opponent):"
cat "$out"/*.log | grep -o 'Warning; [^-]*' | sed 's/ move [^ ]* from .*//; s/ *$//' | sort | uniq -c | sort -rn | sed 's/^/  /' || true
echo "games $total_games, faults of the engine under test $total_faults   (logs and games: $out)"
[ "$total_faults" -eq 0 ]
