/*
 * Holds the search's tunable values and fills the late move reduction table from two of them. The
 * table is a snapshot, so it must be filled before use and again after either changes.
 */
#include "parameters.h"

#include <cmath>

// Tuned values; the options advertise other defaults on purpose.
int LMP_BASE = 5, LMP_MULTIPLIER = 1;
int RAZOR_DEPTH = 7, RAZOR_MARGIN = 298;
int RFP_DEPTH = 6, RFP_MARGIN = 66;
int FP_DEPTH = 5, FP_MULTIPLIER = 162, FP_ADDITION = 143;
int NMP_BASE_REDUCTION = 4, NMP_DIVISOR = 3;
int IIR_DEPTH = 4;
int SEE_QUIET = 62, SEE_CAPTURE = 36, SEE_DEPTH = 10;
int SE_DEPTH = 6, SE_DEPTH_REDUCTION = 4;
int HISTORY_BONUS_MAX = 1200;
int ASP_WINDOW = 10;
double ASP_MULTIPLIER = 1.4951063634743518;
double LMR_OFFSET = 0.5141172417056085;
double LMR_DIVISOR = 1.514402330678514;
int QS_SEE_THRESHOLD = 7, MO_SEE_THRESHOLD = 117;
int SEE_PIECE_VALUES[7] = {104, 301, 287, 475, 1121, 0, 0};

int lmr[MAX_PLY][64];

void init_reductions() {
    for (int depth = 0; depth < MAX_PLY; depth++) {
        for (int move = 0; move < 64; move++) {
            // log(0) is minus infinity, and multiplied by log(1) = 0 it would give NaN, so row and
            // column 0 bypass the formula.
            if (depth == 0 || move == 0) {
                lmr[depth][move] = 0;
                continue;
            }
            // Depth 10, move 10: 5.30 / 1.514 + 0.514 = 4.01, stored as 4.
            const double v = std::log(depth) * std::log(move) / LMR_DIVISOR + LMR_OFFSET;
            // Saturate rather than overflow the conversion for extreme tunings.
            lmr[depth][move] = v >= 1.0 ? (v < 1e9 ? static_cast<int>(v) : 1000000000) : 1;
        }
    }
}
