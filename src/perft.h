// Perft: counts the leaves of the legal move tree, the check of move
// generation and move making against known counts and a measure of their
// speed. It never consults the stop flag.
#pragma once

#include <cstdint>

#include "position.h"

// The number of leaves `depth` plies below `pos`.
std::uint64_t perft_driver(position& pos, int depth);
// Runs perft with a line per legal root move, then the totals and the
// speed; returns the total. The position comes back as it was.
std::uint64_t perft_test(position& pos, int depth);
