#include "evaluate.h"

#include <algorithm>
#include <cstdlib>

#include "bitboards.h"

int evaluate(const position& pos, const struct accumulator& acc) {
    return scale_evaluation(pos, nnue_output(pos, acc));
}

int scale_evaluation(const position& pos, int network_output) {
    int eval = network_output;
    eval = ((EVAL_MATERIAL_BASE + material_phase(pos)) * eval) / EVAL_MATERIAL_DIVISOR;
    // Single precision on purpose: the fade is part of the signature.
    constexpr float span = EVAL_HALF_MOVE_SPAN;
    const float factor = (span - static_cast<float>(pos.fifty)) / span;
    // Enough material (or a clock far past fifty moves) lifts a network score
    // past any window the search can open; bounded, it also stays clear of the
    // mate scores.
    const float limit = static_cast<float>(EVAL_LIMIT);
    return static_cast<int>(std::clamp(static_cast<float>(eval) * factor, -limit, limit));
}

namespace {

// Per step of the bare king from the centre (or toward its corner) and of
// the kings toward each other; a known win's base and its share of the
// material, all in internal units.
constexpr int PUSH_TO_EDGE = 50;
constexpr int PUSH_KINGS_TOGETHER = 20;
constexpr int KNOWN_WIN = 8000;
constexpr int KNOWN_WIN_PER_PHASE = 100;

constexpr int king_distance(int a, int b) {
    return std::max(std::abs(file_of(a) - file_of(b)), std::abs(rank_of(a) - rank_of(b)));
}

// 0 on the four centre squares, 6 in a corner.
constexpr int centre_distance(int sq) {
    const int f = file_of(sq), r = rank_of(sq) - 1;
    return std::max(3 - f, f - 4) + std::max(3 - r, r - 4);
}

constexpr bitboard DARK_SQUARES = 0x55AA55AA55AA55AAULL;

// Whether the side's pieces (pawns aside) can force a mate on a bare king.
bool mates_alone(const position& pos, int side) {
    const bitboard* bb = pos.bitboards + make_piece(side, P);
    if (bb[Q] | bb[R]) return true;
    const int knights = bit_count(bb[N]), bishops = bit_count(bb[B]);
    const bool both_colours = (bb[B] & DARK_SQUARES) && (bb[B] & ~DARK_SQUARES);
    return (knights && bishops) || both_colours || knights + bishops >= 3;
}

}  // namespace

int bare_king_evaluation(const position& pos, int eval) {
    if (!has_bare_king(pos)) return eval;
    const int loser = pos.occupancies[WHITE] == pos.bitboards[K] ? WHITE : BLACK;
    const int winner = loser ^ 1;
    if (!mates_alone(pos, winner)) return eval;
    const int bare = lowest_square(pos.bitboards[make_piece(loser, K)]);
    const int other = lowest_square(pos.bitboards[make_piece(winner, K)]);
    const bitboard* bb = pos.bitboards + make_piece(winner, P);
    int edge = centre_distance(bare);
    // Bishop and knight mate only in a corner of the bishop's colour.
    if (bit_count(bb[B]) == 1 && bit_count(bb[N]) == 1 && !(bb[Q] | bb[R])) {
        const bool dark = bb[B] & DARK_SQUARES;
        const int first = dark ? static_cast<int>(a1) : static_cast<int>(a8);
        const int second = dark ? static_cast<int>(h8) : static_cast<int>(h1);
        edge = 7 - std::min(king_distance(bare, first), king_distance(bare, second));
    }
    const int push = PUSH_TO_EDGE * edge + PUSH_KINGS_TOGETHER * (7 - king_distance(bare, other));
    const int sign = pos.side == winner ? 1 : -1;
    if (bb[P]) return std::clamp(eval + sign * push, -EVAL_LIMIT, EVAL_LIMIT);
    return sign * (KNOWN_WIN + KNOWN_WIN_PER_PHASE * material_phase(pos) + push);
}
