// Start positions for the data generators: opening books in EPD form (the
// four FEN fields of a line, then opcodes that are ignored) or, without a
// book, the initial position, which seeded random plies then vary.
#pragma once

#include <string>
#include <vector>

// Four FEN fields, without the move counters, as book lines are kept.
constexpr const char* INITIAL_POSITION = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -";

// Appends the first four fields of each non-empty line; false when the file
// cannot be read or holds no line.
bool load_book(const char* path, std::vector<std::string>& book);
