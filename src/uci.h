// The protocol front end: the command loop, FEN and move text, the go
// command with its time management, options, the tuning listing and bench.
//
// The loop owns the game position and hands searches to one go thread, so
// that it can answer "isready", "stop" and "quit" while the engine thinks.
// Commands that would change records a running search uses first stop it and
// wait for it. A perft is different: "stop" and "quit" end it at once (its
// report then says it was stopped), while those commands and the end of
// input wait for its report, so that a script can queue work behind it.
#pragma once

#include <cstdint>
#include <string>

#include "structs.h"

struct searchinfo;

extern position pos;
extern searchinfo* threads;
// The network file as last set; shown even when the built-in network is in use.
extern std::string nnue_file;

constexpr int INPUT_BUFFER_SIZE = 10000;
extern const char* const start_position;

// Sets `pos` from FEN text; returns false (leaving `pos` as it was) for text
// that would break the board's invariants.
bool load_fen(position& pos, const char* fen);
void parse_position(position& pos, const char* line);
int parse_move(const position& pos, const char* text);
// Writes the move's coordinate text (4 or 5 characters, no terminator) and
// returns its length.
int format_move(char* out, int move);

void set_go_limits(position& pos, searchinfo* threads, const char* line);
void print_spsa();
void print_uci_options();
// Handles one "setoption" line; returns false when no option matched.
bool parse_setoption(const char* line);
void run_bench();
void uci_loop(int argc, char** argv);
