// The protocol front end: reads the commands, turns their text into calls
// of the engine (engine.h, options.h, bench.h), prints the protocol's own
// answers and turns a search's results into text. It keeps no state of its
// own.
#pragma once

#include "engine.h"
#include "position.h"

// "position [startpos | fen FEN] [moves M...]": sets `pos`, or leaves it as
// it was when the FEN is refused. The moves are played until one is unknown
// or illegal. Chess960 reads its castling rights and castling moves.
void parse_position(position& pos, const char* line, bool chess960 = false);
// The listener that writes a search's depths as "info" lines (bounds as
// "lowerbound" or "upperbound" after the score, the root move under way as
// "info depth D currmove M currmovenumber N") and its answer as "bestmove".
search_listener uci_listener();
// The limits of a "go" line.
go_limits parse_go(const char* line);
// Runs the command loop until "quit" or the end of the input; with
// arguments, runs each as one command line instead ("bench" the bench) and
// returns.
void uci_loop(engine& e, int argc, char** argv);
