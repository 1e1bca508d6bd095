#!/usr/bin/env bash
# One network generation, end to end:
#   1. self-play data with the current network      -> $GEN_DATA/genN/data.bin
#      and the fit of its outcomes against its scores -> $GEN_DATA/genN/wdl.txt
#   2. train on it (warm start from that network, or from scratch)
#                                                    -> $GEN_DATA/genN/train/
#   3. quantise the trained network                  -> $GEN_NETS/genN.nnue
#   4. build an engine with it embedded, and one with the old network from the
#      same source                                  -> $GEN_NETS/ferrolan-genN, ferrolan-genN-base
#   5. play them: $MATCH NEW OLD GAMES TC (in $GEN_DATA/genN/)
#      and accept the network when Elo minus its error bar is above zero.
#
#   tools/generation.sh N [options]
#     --net FILE         network that plays the games and is the warm start (net/ferrolan.nnue)
#     --positions N      records to generate (40000000)
#     --soft-nodes N     datagen soft node limit (datagen's default)
#     --threads N        datagen and trainer threads (all cores)
#     --seed N           datagen seed (N, so every generation sees new games)
#     --book FILE        EPD start lines for datagen (BOOK; without one, datagen's default:
#                        the initial position and its random plies)
#     --scratch          train from a random network instead of warm starting
#     --shape S          the trained network's inputs: plain or mirrored (plain; net/README.md)
#     --prior-data FILE  also train on an earlier generation's data (repeatable); it goes
#                        first, so a validation hold-out still comes from this generation
#     --epochs N         trainer epochs (2: the learning rate runs down over them; longer
#                        schedules gave higher held-out losses)
#     --lr F             trainer learning rate (trainer's default)
#     --lambda F         weight of the game result in the target (0.05: stronger than 0.3
#                        and 0, and the scale nearest the reference's; net/README.md)
#     --score-scale F    trainer factor on the recorded scores, or fit: the one that gives
#                        +100 cp an even chance, fitted on each data file (prior data
#                        too) on its own (trainer's default: 1)
#     --even-chance CP   with --score-scale fit: that even chance at CP instead (trainer's
#                        default: 100; the new network's scale depends on the current one's,
#                        so CP is chosen per generation, net/README.md)
#     --games N          match games (400)   --tc TC   match time control (8+0.08)
#     TRAINER_ARGS       more trainer flags, e.g. TRAINER_ARGS="--batch 8192" (not --shape:
#                        the quantising step needs it too)
#     JOBS               parallel compile jobs for the builds (all cores)
#     MATCH              the match script, run as MATCH NEW OLD GAMES TC (tools/match)
#     FASTCHESS          the match runner, for the match script ("fastchess" on PATH)
#     FERROLAN_DATA      where the steps write (${XDG_CACHE_HOME:-~/.cache}/ferrolan), or
#     GEN_DATA, GEN_NETS each on its own (FERROLAN_DATA/data, FERROLAN_DATA/nets)
#
# Every step is resumable: rerun the same command and finished steps are
# skipped (datagen and the trainer also continue a step cut off half way).
# To redo a step, delete its output. Nothing is committed: at the end the
# script prints what to commit when the network is accepted.
set -euo pipefail

usage() { sed -n '2,/^set /{/^#/p}' "$0"; exit 2; }  # the header comment
[ $# -ge 1 ] || usage
gen=$1; shift
case "$gen" in ''|*[!0-9]*) usage ;; esac

repo=$(cd "$(dirname "$0")/.." && pwd)
net=$repo/net/ferrolan.nnue
positions=40000000
soft_nodes=
threads=$(nproc)
seed=$gen
book=${BOOK:-}
scratch=0
shape=plain
prior=()
epochs=2
lr=
lambda=0.05
score_scale=
even_chance=
games=400
tc=8+0.08
while [ $# -gt 0 ]; do
  case "$1" in
    --net) net=$(realpath "$2"); shift 2 ;;
    --positions) positions=$2; shift 2 ;;
    --soft-nodes) soft_nodes=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --book) book=$2; shift 2 ;;
    --scratch) scratch=1; shift ;;
    --shape) shape=$2; shift 2 ;;
    --prior-data) prior+=(--data "$(realpath "$2")"); shift 2 ;;
    --epochs) epochs=$2; shift 2 ;;
    --lr) lr=$2; shift 2 ;;
    --lambda) lambda=$2; shift 2 ;;
    --score-scale) score_scale=$2; shift 2 ;;
    --even-chance) even_chance=$2; shift 2 ;;
    --games) games=$2; shift 2 ;;
    --tc) tc=$2; shift 2 ;;
    *) echo "unknown option $1"; usage ;;
  esac
done
[ -f "$net" ] || { echo "no network $net"; exit 1; }
case "$shape" in plain|mirrored) ;; *) echo "unknown shape $shape"; usage ;; esac
case " ${TRAINER_ARGS:-} " in *" --shape"*) echo "give the shape as --shape, not in TRAINER_ARGS"; exit 2 ;; esac
if [ -n "$book" ]; then
  [ -f "$book" ] || { echo "no book $book"; exit 1; }
  book=$(realpath "$book")
fi
match=${MATCH:-$repo/tools/match}
[ -x "$match" ] || { echo "no match script $match"; exit 1; }
fastchess=${FASTCHESS:-$(command -v fastchess || true)}
[ -x "$fastchess" ] || { echo "no fastchess: set FASTCHESS or put it on PATH"; exit 1; }
export FASTCHESS=$fastchess

jobs=${JOBS:-$(nproc)}
root=${FERROLAN_DATA:-${XDG_CACHE_HOME:-$HOME/.cache}/ferrolan}
dir=${GEN_DATA:-$root/data}/gen$gen
nets=${GEN_NETS:-$root/nets}
new_net=$nets/gen$gen.nnue
new_engine=$nets/ferrolan-gen$gen
base_engine=$nets/ferrolan-gen$gen-base
mkdir -p "$dir" "$nets"
step() { echo; echo "== gen$gen: $*"; }

# The tools, built from this tree (release, no tests).
step "building datagen, fit_wdl, trainer and quantise"
# A build directory of its own, so a run never rebuilds tools someone is using.
build=$repo/build/generation-tools
tools=$build/tools
{ cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTS=OFF &&
  cmake --build "$build" --target datagen trainer quantise -j "$jobs"; } > "$dir/build-tools.log" 2>&1 ||
  { tail -20 "$dir/build-tools.log"; exit 1; }
# Trees older than fit_wdl still run every other step.
cmake --build "$build" --target fit_wdl -j "$jobs" >> "$dir/build-tools.log" 2>&1 || true

step "1. datagen: $positions positions with $net"
if [ -f "$dir/datagen.done" ]; then
  echo "done already ($dir/data.bin)"
else
  args=(--net "$net" --threads "$threads" --seed "$seed")
  [ -n "$soft_nodes" ] && args+=(--soft-nodes "$soft_nodes")
  [ -n "$book" ] && args+=(--book "$book")
  # The generator built again with the profile of a short run: the same games
  # from some 6 % fewer instructions. A directory of its own: the profile
  # leaves the code it never ran, the trainer's, cold.
  datagen=$tools/datagen
  pgo=$repo/build/generation-datagen
  rm -rf "$pgo"
  if { cmake -S "$repo" -B "$pgo" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTS=OFF -DPGO=generate &&
       cmake --build "$pgo" --target datagen -j "$jobs" &&
       "$pgo/tools/datagen" --out "$pgo/profile.bin" --positions 2000 "${args[@]}" --threads 1 --report 0 &&
       cmake -S "$repo" -B "$pgo" -DPGO=use &&
       cmake --build "$pgo" --target datagen -j "$jobs"; } >> "$dir/build-tools.log" 2>&1; then
    datagen=$pgo/tools/datagen
  else
    echo "the profiled build failed (build-tools.log): the plain datagen plays"
  fi
  "$datagen" --out "$dir/data.bin" --positions "$positions" "${args[@]}" 2>&1 | tee -a "$dir/datagen.log" ||
    { echo "datagen failed"; exit 1; }
  touch "$dir/datagen.done"
fi

step "1b. fit of the outcomes against the scores"
if [ -s "$dir/wdl.txt" ]; then
  echo "done already ($dir/wdl.txt)"
elif [ ! -x "$tools/fit_wdl" ]; then
  echo "this tree has no fit_wdl"
else
  "$tools/fit_wdl" --data "$dir/data.bin" ${even_chance:+--even-chance "$even_chance"} > "$dir/wdl.txt.tmp" &&
    mv "$dir/wdl.txt.tmp" "$dir/wdl.txt"
fi
grep -E '^(at material|scale:)' "$dir/wdl.txt" 2>/dev/null || true

step "2. training ($([ $scratch = 1 ] && echo "from scratch" || echo "warm start from $net"))"
if [ -f "$dir/train.done" ]; then
  echo "done already ($dir/train)"
else
  args=("${prior[@]}" --data "$dir/data.bin" --out "$dir/train" --epochs "$epochs" --lambda "$lambda" --threads "$threads"
        --shape "$shape")
  [ $scratch = 1 ] || args+=(--init "$net")
  [ -n "$lr" ] && args+=(--lr "$lr")
  [ -n "$score_scale" ] && args+=(--score-scale "$score_scale")
  [ -n "$even_chance" ] && args+=(--even-chance "$even_chance")
  # shellcheck disable=SC2206
  extra=(${TRAINER_ARGS:-})
  "$tools/trainer" "${args[@]}" "${extra[@]}" 2>&1 | tee -a "$dir/train.log" || { echo "training failed"; exit 1; }
  [ -f "$dir/train/checkpoint.bin" ] || { echo "training left no checkpoint"; exit 1; }
  touch "$dir/train.done"
fi

step "3. quantising into $new_net"
if [ -f "$new_net" ]; then
  echo "done already"
else
  "$tools/quantise" "$dir/train/checkpoint.bin" "$new_net.tmp" "$shape" && mv "$new_net.tmp" "$new_net"
fi

step "4. engines: $new_engine and $base_engine"
build_engine() {  # network, build directory, binary
  [ -x "$3" ] && { echo "done already ($3)"; return; }
  cmake -S "$repo" -B "$2" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTS=OFF -DNET_FILE="$1" > "$dir/build-engines.log" 2>&1
  cmake --build "$2" --target ferrolan -j "$jobs" >> "$dir/build-engines.log" 2>&1 ||
    { tail -20 "$dir/build-engines.log"; exit 1; }
  cp "$2/ferrolan" "$3"
}
build_engine "$new_net" "$repo/build/gen$gen" "$new_engine"
build_engine "$net" "$repo/build/gen$gen-base" "$base_engine"

step "5. match: $games games at $tc"
if grep -q '^Elo:' "$dir/match.txt" 2>/dev/null; then
  echo "done already ($dir/match.txt)"
else
  (cd "$dir" && "$match" "$new_engine" "$base_engine" "$games" "$tc") | tee "$dir/match.txt"
fi

# Elo: X +/- Y, ...   accepted when X - Y > 0 (nan and inf never are, nor a
# zero error bar: fastchess gives one when too few games vary, e.g. 2 games)
read -r elo err < <(awk '/^Elo:/ { gsub(",", ""); print $2, $4 }' "$dir/match.txt")
number='^-?[0-9]+([.][0-9]+)?$'
verdict=$(awk -v e="${elo:-}" -v r="${err:-}" -v n="$number" \
  'BEGIN { print (e ~ n && r ~ n && r > 0 && e - r > 0) ? "accept" : "reject" }')
bench=$("$new_engine" bench | tail -1 | awk '{ print $1 }')

echo
echo "== gen$gen result"
grep -E '^(Results of|Elo:|Games:)' "$dir/match.txt" || true
echo "Elo $elo +/- $err: $verdict (Elo minus the error bar must be above zero)"
echo "network $new_net, bench $bench"
echo "data's score scale: $(grep -m1 '^at material' "$dir/wdl.txt" 2>/dev/null || echo "not fitted")"
if [ "$verdict" = accept ]; then
  cat <<EOF

To make it the default network (from $repo):
  cp $new_net net/ferrolan.nnue
  make && ./ferrolan bench | tail -1     # expect $bench nodes
  git commit net/ferrolan.nnue -m "Network gen$gen: self-play of the previous network

$positions positions, $(grep -m1 -o 'soft [0-9]* hard [0-9]* nodes' "$dir/datagen.log" || echo "datagen defaults"), $epochs epochs$([ $scratch = 1 ] && echo ", from scratch").
$(grep -m1 '^Elo:' "$dir/match.txt") ($games games at $tc against gen$gen-base)

Bench: $bench"
EOF
else
  echo "Not accepted: keep the current network (more data, other trainer settings, or a longer match)."
fi
