// Start positions for a distributed tester's data-generation games: the
// command "genfens N seed S book FILE|None [extra]" writes N lines
// "info string genfens FEN".
//
// Each start is a book line picked at random (the initial position without
// a book) with a few random legal plies after it, kept only when it has a
// legal move, mating material on the board, is new to this run and a short
// search scores it within a pawn and a half. Everything comes from a
// generator seeded by S, and the search record and the transposition table
// are cleared first, so one seed (at one Hash size) gives the same lines
// however the engine was used before. The book path is only read.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine.h"

struct genfens_request {
    std::uint64_t count = 0;
    std::uint64_t seed = 0;
    std::optional<std::string> book;  // none: the initial position
};

// The request of a "genfens" line; nothing when N is missing or not a
// number. Words after the book are accepted and ignored.
std::optional<genfens_request> parse_genfens(const char* line);

// Appends the positions of a book, one a line: FEN text with its move
// counters, or EPD (four fields, then operations, which are dropped), as
// FEN text with counters; other lines are passed over. False when the file
// cannot be read.
bool read_book(const std::string& path, std::vector<std::string>& lines, bool chess960 = false);

// Hands up to `count` distinct starts, as FEN text, to `found` as they are
// kept, and returns how many; fewer only when too many candidates in a row
// were refused. The searches run on `thread`, cleared for each, and on the
// transposition table as it is.
std::uint64_t generate_fens(searchinfo& thread, std::uint64_t count, std::uint64_t seed,
                            const std::vector<std::string>& book, bool chess960,
                            const std::function<void(const std::string&)>& found);

// The command: its lines as they are found, or one info string saying why none.
void run_genfens(engine& e, const char* line);
