#include "evaluate.h"

#include <algorithm>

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
