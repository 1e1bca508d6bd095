// Static exchange evaluation: whether the exchange a move starts on its
// target square gains at least a threshold, both sides capturing with their
// least valuable attacker first (a king only where it cannot be retaken).
// Piece values are the tunable SEE_PIECE_VALUES; x-rays through sliders are
// found as the square's attackers leave.
#pragma once

#include "position.h"

// The material the move wins if nothing answers it.
int move_estimated_value(const position& pos, move_word move);
// Every piece of either side attacking `sq` through `occupied`.
bitboard all_attackers_to_square(const position& pos, bitboard occupied, int sq);
// 1 when the exchange gains at least `threshold`, else 0.
int see(const position& pos, move_word move, int threshold);
