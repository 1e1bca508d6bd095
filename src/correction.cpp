/*
 * Reads and trains two tables of evaluation misses. Both directions pick entries by side to move
 * and the same two hashed indices, so a miss learnt at one node corrects later nodes sharing its
 * pawns or its material.
 */
#include "correction.h"

#include <algorithm>

#include "bitboards.h"
#include "evaluate.h"
#include "utils.h"

namespace {

// An update moves an entry weight/CORRECTION_WEIGHTS of the way to the new
// miss; the weight grows with the depth up to MAX_CORRECTION_WEIGHT.
constexpr int CORRECTION_WEIGHTS = 256;
constexpr int MAX_CORRECTION_WEIGHT = 16;

// The mask keeps the index in range only while CORRECTION_SIZE is a power of two.
std::uint64_t pawn_index(const position& pos) { return pawn_key(pos) & (CORRECTION_SIZE - 1); }
std::uint64_t material_index(const position& pos) { return material_key(pos) & (CORRECTION_SIZE - 1); }

// With weight from 0 to CORRECTION_WEIGHTS the result lies between entry and target, so it fits 16
// bits: 0 toward 640 at weight 16 gives 40.
void move_toward(std::int16_t& entry, int target, int weight) {
    entry = static_cast<std::int16_t>((entry * (CORRECTION_WEIGHTS - weight) + target * weight) / CORRECTION_WEIGHTS);
}

}  // namespace

// The inner mix tells the colours apart; a plain xor would ignore swapping the two pawn sets.
std::uint64_t pawn_key(const position& pos) { return mix64(pos.bitboards[P] ^ mix64(pos.bitboards[p])); }

std::uint64_t material_key(const position& pos) {
    // Four bits a count: no side has sixteen of a piece.
    std::uint64_t counts = 0;
    for (int piece : {P, N, B, R, Q, p, n, b, r, q})
        counts = counts << 4 | static_cast<std::uint64_t>(bit_count(pos.bitboards[piece]));
    // Unmixed, the low bits used as index would hold just the last counts shifted in.
    return mix64(counts);
}

int corrected_eval(const searchinfo& thread, const position& pos, int eval) {
    const int pawns = thread.pawn_correction[pos.side][pawn_index(pos)];
    const int material = thread.material_correction[pos.side][material_index(pos)];
    // Entries 640 and 1280 add 1920 / 128 = 15.
    return std::clamp(eval + (pawns + material) / (2 * CORRECTION_GRAIN), -EVAL_LIMIT, EVAL_LIMIT);
}

void update_correction(searchinfo& thread, const position& pos, int eval, int score, int depth) {
    // Clamped before scaling, so the target fits an entry.
    const int target = std::clamp(score - eval, -CORRECTION_LIMIT, CORRECTION_LIMIT) * CORRECTION_GRAIN;
    const int weight = std::min(depth + 1, MAX_CORRECTION_WEIGHT);
    move_toward(thread.pawn_correction[pos.side][pawn_index(pos)], target, weight);
    move_toward(thread.material_correction[pos.side][material_index(pos)], target, weight);
}
