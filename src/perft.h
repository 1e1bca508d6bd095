// Perft: counts the leaves of the legal move tree, the check of move
// generation and move making against known counts and a measure of their
// speed. The thread record's stop flag ends it early: the count is then
// short, and the report says it was stopped instead of giving totals.
#pragma once

#include <cstdint>

#include "structs.h"

struct searchinfo;

// Adds the number of leaves `depth` plies below `pos` to `thread.nodes`.
void perft_driver(position& pos, searchinfo& thread, int depth);
// Runs perft with a line per legal root move, then the totals and the speed;
// when stopped, the lines of the root moves counted in full, then
// "  Stopped: N of M root moves".
void perft_test(position& pos, searchinfo& thread, int depth);
