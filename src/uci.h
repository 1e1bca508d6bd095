// The protocol front end: the command loop, the position command, the go
// command with its time management, options, the tuning listing and bench.
//
// The loop owns the game position and hands searches to one go thread, so
// that it can answer "isready", "stop" and "quit" while the engine thinks.
// Commands that would change records a running search uses first stop it and
// wait for it (a perft cannot be shortened: they wait for it to finish).
#pragma once

#include <cstdint>
#include <string>

#include "position.h"

struct searchinfo;

extern position pos;
extern searchinfo* threads;
// The network file as last set; shown even when the built-in network is in use.
extern std::string nnue_file;

constexpr int INPUT_BUFFER_SIZE = 10000;

void parse_position(position& pos, const char* line);

void set_go_limits(position& pos, searchinfo* threads, const char* line);
void print_spsa();
void print_uci_options();
// Handles one "setoption" line; returns false when no option matched.
bool parse_setoption(const char* line);
void run_bench();
void uci_loop(int argc, char** argv);
