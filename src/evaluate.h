// Static evaluation: the network output scaled by the non-pawn material on
// the board and faded toward zero as the half-move clock runs toward fifty
// moves; a bare king against mating material has a rule of its own
// (bare_king_evaluation). Positive when the side to move stands better, and
// never beyond EVAL_LIMIT, below every mate score.
//
// The search path's accumulators live on a stack, one entry per ply (entry
// 0 the root's). Most nodes end (table cut-off, draw, pruning) before
// anything evaluates them, so a ply records only the move that leads to it;
// its accumulator is made when the node is evaluated, from the nearest ready
// entry below it. A null move's ply never gets an entry of its own: it reads
// its parent's. A ply's evaluation is kept, as quiescence often asks again
// for the node the main search has just evaluated.
#pragma once

#include <cstdint>

#include "bitboards.h"
#include "move.h"
#include "nnue.h"
#include "position.h"

constexpr int EVAL_LIMIT = MATE_BOUND - 1;

// A bare king against material that mates: the network, which self-play
// never taught these endings (its games are adjudicated long before), sees
// no way forward, and the search needs a gradient. The bare king is pushed
// toward the edge (against bishop and knight, toward a corner of the
// bishop's colour) and the other king toward it. Without pawns the push
// and the material are the whole evaluation, a known win; with them, the
// push is added to the network's `eval`. Any other position keeps `eval`.
int bare_king_evaluation(const position& pos, int eval);

inline bool has_bare_king(const position& pos) {
    return pos.occupancies[WHITE] == pos.bitboards[K] || pos.occupancies[BLACK] == pos.bitboards[k];
}

// The scalings of a network output: by (EVAL_MATERIAL_BASE + phase) /
// EVAL_MATERIAL_DIVISOR, the phase the non-pawn material (a knight or bishop
// 3, a rook 5, a queen 10), and by (EVAL_HALF_MOVE_SPAN - fifty) /
// EVAL_HALF_MOVE_SPAN. The trainer models the same.
constexpr int EVAL_MATERIAL_BASE = 200;
constexpr int EVAL_MATERIAL_DIVISOR = 256;
constexpr int EVAL_HALF_MOVE_SPAN = 100;
constexpr int PHASE_OF_KIND[6] = {0, 3, 3, 5, 10, 0};  // P N B R Q K

inline int material_phase(const position& pos) {
    const bitboard* bb = pos.bitboards;
    return PHASE_OF_KIND[N] * bit_count(bb[N] | bb[n]) + PHASE_OF_KIND[B] * bit_count(bb[B] | bb[b]) +
           PHASE_OF_KIND[R] * bit_count(bb[R] | bb[r]) + PHASE_OF_KIND[Q] * bit_count(bb[Q] | bb[q]);
}

int evaluate(const position& pos, const struct accumulator& acc);
// The material and half-move scalings applied to a network output.
int scale_evaluation(const position& pos, int network_output);

constexpr int ACCUMULATOR_STACK = MAX_PLY + 4;

// The move that leads to a ply whose accumulator is not up to date yet.
struct accumulator_update {
    move_word move;     // 0: a null move (the parent's values)
    std::uint8_t side;  // side to move after the move
    std::uint8_t captured;
};

// The states of accumulator_stack::ready, as bits.
constexpr std::uint8_t ACCUMULATOR_MADE = 1;  // entry holds the ply's values
constexpr std::uint8_t EVALUATION_KEPT = 2;   // evaluation holds the ply's evaluation

struct accumulator_stack {
    struct accumulator entry[ACCUMULATOR_STACK];
    accumulator_update pending[ACCUMULATOR_STACK];
    std::uint8_t ready[ACCUMULATOR_STACK];
    std::int32_t evaluation[ACCUMULATOR_STACK];
};

inline void set_root_accumulator(accumulator_stack& stack, const position& root) {
    init_accumulator(root, stack.entry[0]);
    stack.ready[0] = ACCUMULATOR_MADE;
}

// Records how ply `ply` is reached from its parent.
inline void defer_accumulator(accumulator_stack& stack, int ply, move_word move, int side, int captured) {
    stack.pending[ply] = {move, static_cast<std::uint8_t>(side), static_cast<std::uint8_t>(captured)};
    stack.ready[ply] = 0;
}

// Records how `after`, the position at its ply, is reached by `move`, which
// took `captured`; a move no update can follow has the ply built at once.
inline void defer_move_accumulator(accumulator_stack& stack, const position& after, move_word move, int captured) {
    if (accumulator_needs_rebuild(move)) {
        init_accumulator(after, stack.entry[after.ply]);
        stack.ready[after.ply] = ACCUMULATOR_MADE;
        return;
    }
    defer_accumulator(stack, after.ply, move, after.side, captured);
}

// The piece a move takes (NO_PIECE for none), from the board before it.
inline int captured_piece(const std::uint8_t* mailbox, move_word move) {
    if (get_move_enpassant(move)) return mailbox[get_move_target(move) + (get_move_piece(move) == P ? 8 : -8)];
    return get_move_capture(move) ? mailbox[get_move_target(move)] : static_cast<int>(NO_PIECE);
}

// The entry holding ply's values: a null move's ply reads its parent's
// rather than copying them.
inline int values_ply(const accumulator_stack& stack, int ply) {
    while (!(stack.ready[ply] & ACCUMULATOR_MADE) && !stack.pending[ply].move) ply--;
    return ply;
}

inline const struct accumulator& ready_accumulator(accumulator_stack& stack, int ply) {
    ply = values_ply(stack, ply);
    int first = ply;
    while (!(stack.ready[first] & ACCUMULATOR_MADE)) first--;
    for (int i = first + 1; i <= ply; i++) {
        const accumulator_update& u = stack.pending[i];
        if (!u.move) continue;
        accumulator_apply(stack.entry[values_ply(stack, i - 1)], stack.entry[i], u.side, u.move, u.captured);
        stack.ready[i] = ACCUMULATOR_MADE;
    }
    return stack.entry[ply];
}

inline int fresh_evaluation(accumulator_stack& stack, const position& pos) {
    const int ply = pos.ply;
    const accumulator_update& u = stack.pending[ply];
    // The usual case, a fresh child of a ready parent: update and evaluate in one pass.
    if (!(stack.ready[ply] & ACCUMULATOR_MADE) && u.move) {
        const int parent = values_ply(stack, ply - 1);
        if (stack.ready[parent] & ACCUMULATOR_MADE) {
            stack.ready[ply] = ACCUMULATOR_MADE;
            return scale_evaluation(
                pos, accumulator_apply_and_evaluate(stack.entry[parent], stack.entry[ply], pos, u.move, u.captured));
        }
    }
    return evaluate(pos, ready_accumulator(stack, ply));
}

// The evaluation of `pos`, the node at its ply of the stack.
inline int evaluate_node(accumulator_stack& stack, const position& pos) {
    std::uint8_t& state = stack.ready[pos.ply];
    if (!(state & EVALUATION_KEPT)) {
        int eval = fresh_evaluation(stack, pos);
        if (has_bare_king(pos)) [[unlikely]]
            eval = bare_king_evaluation(pos, eval);
        stack.evaluation[pos.ply] = eval;
        state |= EVALUATION_KEPT;
    }
    return stack.evaluation[pos.ply];
}
