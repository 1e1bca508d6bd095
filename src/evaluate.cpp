#include "evaluate.h"

#include "bitboards.h"

namespace {

constexpr int MATERIAL_BASE = 200;
constexpr int MATERIAL_DIVISOR = 256;
constexpr float HALF_MOVE_SCALE = 100.0f;

}  // namespace

int evaluate(const position& pos, const struct accumulator& acc) { return scale_evaluation(pos, nnue_output(pos, acc)); }

int scale_evaluation(const position& pos, int network_output) {
    int eval = network_output;
    const bitboard* bb = pos.bitboards;
    const int phase = 3 * (bit_count(bb[N] | bb[n]) + bit_count(bb[B] | bb[b])) +
                      5 * bit_count(bb[R] | bb[r]) + 10 * bit_count(bb[Q] | bb[q]);
    eval = ((MATERIAL_BASE + phase) * eval) / MATERIAL_DIVISOR;
    // Single precision on purpose: the fade is part of the signature.
    const float factor = (HALF_MOVE_SCALE - static_cast<float>(pos.fifty)) / HALF_MOVE_SCALE;
    return static_cast<int>(static_cast<float>(eval) * factor);
}
