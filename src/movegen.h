// Pseudo-legal move generation, the legal-move count and move text in.
//
// The generators append in a fixed order: piece codes 0..11 of the side to
// move (pawns, knights, bishops, rooks, queens, castling, king), pieces by
// increasing square, targets by increasing square. Perft output and the
// search's tie-breaking depend on that order. Only castling tests attacks;
// make_move (position) refuses the moves that leave the king attacked.
#pragma once

#include "move.h"
#include "position.h"

void generate_moves(const position& pos, moves& move_list);
void generate_captures(const position& pos, moves& move_list);

// The number of legal moves (perft's last ply), without making or
// generating them.
int count_legal_moves(const position& pos);
// The legal moves, in generation order, into `out` (room for MAX_MOVES);
// returns their number.
int legal_moves(const position& pos, move_word* out);

// The generated move that coordinate text ("e2e4", "e7e8q") names, or 0. The
// move may still leave the king attacked: make_move decides.
move_word parse_move(const position& pos, const char* text);
