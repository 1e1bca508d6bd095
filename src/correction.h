// Correction histories: how far the static evaluation has missed the
// search's results, learnt per side to move by pawn structure and by
// material, and taken off the evaluation before the search prunes with it.
//
// Each table (search_records.h) holds CORRECTION_SIZE entries per side,
// indexed by the low bits of a key of the pawns (both sides' pawn sets) or
// of the material (the count of each piece but the kings). An entry is the
// running average, in 1/CORRECTION_GRAIN units, of the result less the
// network's evaluation at the nodes that learnt it, deeper nodes counting
// more; the correction is the two tables' mean. Tables are per thread and
// cleared with the record.
#pragma once

#include <cstdint>

#include "position.h"
#include "search_records.h"

constexpr int CORRECTION_GRAIN = 64;
// The largest miss learnt, two pawns: beyond it the result is no lesson
// about the evaluation but about the line.
constexpr int CORRECTION_LIMIT = 2 * INTERNAL_PER_PAWN;
static_assert(CORRECTION_LIMIT * CORRECTION_GRAIN <= INT16_MAX);

std::uint64_t pawn_key(const position& pos);
std::uint64_t material_key(const position& pos);

// The network's evaluation `eval` of `pos` corrected, within the evaluation's bounds.
int corrected_eval(const searchinfo& thread, const position& pos, int eval);
// A node at `depth` whose result `score` bounds the truth on the side the
// evaluation `eval` missed: both tables move toward the miss.
void update_correction(searchinfo& thread, const position& pos, int eval, int score, int depth);
