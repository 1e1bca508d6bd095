// Chess rules for the fuzzer, taken from the engine core: a position from FEN
// text, its legal moves as text, move texts looked up and played, perft
// counts, and the random positions and games the grammar builds its commands
// from. Everything here works on copies; no engine state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_rng.h"
#include "position.h"

// The core's attack tables and keys (no network, no table).
void init_rules();

// The core's FEN reader: false when it refuses the text. In Chess960 mode
// castling rights may name rook files and castling is written king takes rook.
bool position_from_fen(position& pos, const char* fen, bool chess960 = false);

std::string move_text(int move);
std::vector<int> legal_moves(const position& pos);
// Generated moves that would leave the mover's king attacked.
std::vector<int> illegal_moves(const position& pos);
// The legal move whose text is exactly `text` (a promotion with its letter), or 0.
int find_legal_move(const position& pos, const std::string& text);
void play_move(position& pos, int move);
bool side_in_check(const position& pos);
// Leaves of the legal move tree `depth` plies deep.
std::uint64_t perft_count(const position& pos, int depth);

// A legal FEN with random material (at most what promotions allow), often
// with many queens, or positions with castling and en passant to hand.
std::string random_fen(fuzz_rng& rng);
// Well-known positions: perft positions, mates, stalemates, bare kings, the
// fifty-move edge, promotions, and positions that broke earlier versions.
const std::vector<std::string>& known_fens();
// Up to `count` random legal moves from `pos` (fewer when the game ends);
// `pos` is left after the last of them.
std::vector<std::string> random_game(position& pos, fuzz_rng& rng, int count);
// The board of `fen` with one fault the engine must refuse: no king or two of
// one colour, a pawn on a back rank, the side not to move in check, or a
// broken placement field. Empty when the fault cannot be made on this board.
std::string broken_fen(const std::string& fen, fuzz_rng& rng);
