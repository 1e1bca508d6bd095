// The search's tunable parameters and the tables derived from them.
//
// The values are the tuned ones the search starts with; the options (see
// options.cpp) advertise other defaults on purpose and set these values.
// The late move reduction table follows LMR_OFFSET and LMR_DIVISOR: whoever
// changes them calls init_reductions.
#pragma once

#include "types.h"

extern int LMP_BASE, LMP_MULTIPLIER;
extern int RAZOR_DEPTH, RAZOR_MARGIN;
extern int RFP_DEPTH, RFP_MARGIN;
extern int FP_DEPTH, FP_MULTIPLIER, FP_ADDITION;
extern int NMP_BASE_REDUCTION, NMP_DIVISOR;
extern int IIR_DEPTH;
extern int SEE_QUIET, SEE_CAPTURE, SEE_DEPTH;
extern int SE_DEPTH, SE_DEPTH_REDUCTION;
extern int HISTORY_BONUS_MAX;
extern int ASP_WINDOW;
extern double ASP_MULTIPLIER, LMR_OFFSET, LMR_DIVISOR;
extern int QS_SEE_THRESHOLD, MO_SEE_THRESHOLD;
// By piece kind, pawn to king; the king's is 0 and never set.
extern int SEE_PIECE_VALUES[7];

// Reduction by depth and move number, both capped at 63 by the search.
extern int lmr[MAX_PLY][64];

void init_reductions();
