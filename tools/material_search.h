// A material-only labeller for the bootstrap data: static material balance
// and an alpha-beta quiescence search over captures with stand pat. It knows
// nothing but piece values, which is what a first network has to learn.
#pragma once

#include "position.h"

// Internal units (a pawn is 244, the engine's centipawn divisor).
constexpr int MATERIAL_VALUES[6] = {INTERNAL_PER_PAWN, 750, 800, 1200, 2300, 0};

// Side to move's material minus the opponent's.
int material_balance(const position& pos);
// Quiescence value for the side to move; `pos` is restored on return.
int material_quiescence(position& pos, int alpha, int beta);
int material_score(position& pos);

bool in_check(const position& pos);
// The legal moves of `pos`, in generation order.
void generate_legal_moves(position& pos, moves& legal);
// Neither side can mate: no pawns, rooks or queens and at most one minor.
bool insufficient_material(const position& pos);
