// Perft: counts the leaves of the legal move tree, the check of move
// generation and move making against known counts and a measure of their
// speed. It never consults the stop flag.
#pragma once

#include <cstdint>

#include "position.h"

struct searchinfo;

// Adds the number of leaves `depth` plies below `pos` to `thread.nodes`.
void perft_driver(position& pos, searchinfo& thread, int depth);
// Runs perft with a line per legal root move, then the totals and the speed.
void perft_test(position& pos, searchinfo& thread, int depth);
