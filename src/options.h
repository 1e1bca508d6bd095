// The options: one table of every option, each row with its name, type,
// advertised default and range, and what setting it does. The table gives
// the option lines of the "uci" answer (in its order), the handling of
// "setoption" and the "spsa" listing of the tunable parameters (in the
// order of each row's listing slot).
//
// The tunables advertise fixed defaults, not the tuned values the search
// starts with (parameters.cpp); the listing shows the current values. A
// value that is no plain decimal number, or outside the option's range, is
// refused and the option keeps its value; Hash, Threads and the spins added
// to the specified options bring a number into their range instead. The
// added options (MultiPV, Ponder, Move Overhead, UCI_ShowWDL,
// UCI_LimitStrength, UCI_Elo, UCI_Chess960 and the Syzygy options but
// SyzygyPath) take their names and values in any case.
#pragma once

#include "engine.h"

// The "option name ..." lines of the "uci" answer.
void print_uci_options(const engine& e);
// Handles one "setoption" line; returns false when it names no option.
bool parse_setoption(engine& e, const char* line);
// The tunables in the form SPSA tuners read: name, type, value, minimum,
// maximum, step, 0.002. The range is the one setoption accepts (for a spin,
// the one the "uci" answer advertises); the step is a twentieth of it.
void print_spsa();
