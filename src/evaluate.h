// Static evaluation: the network output scaled by the non-pawn material on
// the board and faded toward zero as the half-move clock runs toward fifty
// moves. Positive when the side to move stands better, and never beyond
// EVAL_LIMIT, below every mate score.
#pragma once

#include "nnue.h"
#include "search.h"
#include "structs.h"

constexpr int EVAL_LIMIT = MATE_BOUND - 1;

int evaluate(const position& pos, const struct accumulator& acc);
// The material and half-move scalings applied to a network output.
int scale_evaluation(const position& pos, int network_output);
