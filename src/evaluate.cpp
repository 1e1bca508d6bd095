#include "evaluate.h"

#include <algorithm>

#include "bitboards.h"

namespace {

constexpr int MATERIAL_BASE = 200;
constexpr int MATERIAL_DIVISOR = 256;
constexpr float HALF_MOVE_SCALE = 100.0f;

}  // namespace

int evaluate(const position& pos, const struct accumulator& acc) {
    return scale_evaluation(pos, nnue_output(pos, acc));
}

int scale_evaluation(const position& pos, int network_output) {
    int eval = network_output;
    const bitboard* bb = pos.bitboards;
    const int phase = 3 * (bit_count(bb[N] | bb[n]) + bit_count(bb[B] | bb[b])) + 5 * bit_count(bb[R] | bb[r]) +
                      10 * bit_count(bb[Q] | bb[q]);
    eval = ((MATERIAL_BASE + phase) * eval) / MATERIAL_DIVISOR;
    // Single precision on purpose: the fade is part of the signature.
    const float factor = (HALF_MOVE_SCALE - static_cast<float>(pos.fifty)) / HALF_MOVE_SCALE;
    // Enough material (or a clock far past fifty moves) lifts a network score
    // past any window the search can open; bounded, it also stays clear of the
    // mate scores.
    const float limit = static_cast<float>(EVAL_LIMIT);
    return static_cast<int>(std::clamp(static_cast<float>(eval) * factor, -limit, limit));
}
