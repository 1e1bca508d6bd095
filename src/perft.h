// Perft: counts the leaves of the legal move tree, the check of move
// generation and move making against known counts and a measure of their
// speed. A stop flag (read with relaxed atomics) ends it early: the count
// is then short, and the report says it was stopped instead of giving
// totals.
#pragma once

#include <cstdint>

#include "position.h"

// The number of leaves `depth` plies below `pos` (short when `stop` is set
// on the way).
std::uint64_t perft_driver(position& pos, int depth, const std::uint8_t& stop);
// Runs perft with a line per legal root move, then the totals and the
// speed, and returns the total; when stopped, the lines of the root moves
// counted in full, then "  Stopped: N of M root moves", and returns their
// count. The position comes back as it was.
std::uint64_t perft_test(position& pos, int depth, const std::uint8_t& stop);
