// Start positions for the data generators: opening books in EPD form (the
// four FEN fields of a line, then opcodes that are ignored), Chess960
// starts, or, without either, the initial position, which seeded random
// plies then vary.
#pragma once

#include <string>
#include <vector>

// Four FEN fields, without the move counters, as book lines are kept.
constexpr const char* INITIAL_POSITION = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -";

// Appends the first four fields of each non-empty line; false when the file
// cannot be read or holds no line.
bool load_book(const char* path, std::vector<std::string>& book);

// Chess960 starts by Scharnagl's numbering, 0..959 (518 is the usual
// start): the back rank from a to h as upper-case piece letters.
constexpr int CHESS960_STARTS = 960;
std::string chess960_rank(int number);
// The four FEN fields of the start with White's rank `white` and Black's
// `black` (equal for Chess960, each its own for double Chess960). The
// castling field is X-FEN's KQkq, the outer rooks; the engine's FEN reader
// keeps only the rights of a king on e and a rook on a or h, where Chess960
// castling is the usual move, and drops the others (it does not play
// Chess960 castling).
std::string chess960_start(int white, int black);
