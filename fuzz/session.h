// One sequence against a fresh engine process, with every check the fuzzer
// makes: no sanitizer report or other text on standard error; "readyok" and
// "uciok" within the time limit (four times it while the engine may have more
// search threads than cores, which start and stop slowly under a sanitizer,
// or a hash table of more than 256 MB to clear);
// after "stop", one "bestmove" for every
// search still owed one; none without a search; every bestmove (and every
// move of every principal variation) legal in the position its "go" was
// given; no info depth beyond the depth asked for; a search on the clock or
// with "movetime" answered within that time and a slack (unless the engine
// may have more threads than cores, where no time can be kept); small perfts with
// the right count; the process ending with status 0 on "quit" and at the
// end of its input, and never before.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "grammar.h"

struct session_settings {
    std::string engine;
    std::string workdir;
    std::vector<std::string> environment;
    int timeout_ms = 5000;  // for readyok, uciok, bestmove after stop, the exit, a wait
    int slack_ms = 1000;    // beyond the time a search was given
    int cores = 1;          // more search threads than this void the time limits
    bool verbose = false;
};

struct finding {
    std::string kind;
    std::string detail;
    int step = -1;  // index into the sequence's steps
};

struct session_totals {
    std::uint64_t sequences = 0, commands = 0, searches = 0, bestmoves = 0, pv_moves = 0, perfts_counted = 0,
                  readyoks = 0;
    std::int64_t worst_readyok_ms = 0, worst_stop_ms = 0, worst_exit_ms = 0, worst_overrun_ms = -1000000;
};

// The first finding of the run (empty when it passed), added up into `totals`.
std::vector<finding> run_sequence(const sequence& seq, const session_settings& settings, session_totals& totals);
