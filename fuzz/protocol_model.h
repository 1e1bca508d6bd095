// What the engine must make of each command line, worked out from the text
// alone: which command the line is (the engine's prefix dispatch), the
// position a "position" line leaves, and the limits of a "go" line. The
// fuzzer's grammar and its checker share these rules.
//
// A move list ends at the first text that is not exactly a legal move; a
// line that the rules leave open (a legal move with letters glued to it,
// "moves" run into a move, a NUL or a carriage return inside the line) makes
// the position unknown, and nothing is checked against it.
#pragma once

#include <cstdint>
#include <string>

#include "position.h"

enum class command_kind { none, isready, position, ucinewgame, go, stop, quit, uci, spsa, setoption };

command_kind classify(const std::string& line);

enum class position_outcome { set, refused, unknown };

// Applies a "position" line to `pos`, reading castling as UCI_Chess960 says;
// `pos` is untouched unless the outcome is set.
position_outcome apply_position(const std::string& line, position& pos, bool chess960);

// UCI_Chess960 after a setoption line: it changes how the next "position"
// line is read, and so how castling is written from then on.
bool chess960_after(const std::string& line, bool chess960);

struct go_request {
    bool perft = false;
    bool strict = false;  // "go" and known words only, each number a plain integer
    bool infinite = false, ponder = false;
    // -1: absent (numbers are kept as given; out-of-range ones make the line not strict)
    long long depth = -1, nodes = -1, movetime = -1, wtime = -1, btime = -1, winc = -1, binc = -1, movestogo = -1,
              mate = -1, perft_depth = -1;
};

go_request read_go(const std::string& line);

// The milliseconds within which a strict search must answer ("movetime",
// else the mover's clock), or 0 when nothing bounds it.
long long go_time_limit(const go_request& go, int side);
// A strict search that ends by itself soon: a small depth or node count, or a time limit.
bool go_ends_soon(const go_request& go, int side);
