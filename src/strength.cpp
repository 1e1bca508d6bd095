#include "strength.h"

#include <algorithm>
#include <cmath>

#include "move.h"
#include "utils.h"

namespace {

// Fitted to matches against Stockfish's UCI_Elo levels at 10+0.1, and fitted
// again for each network by tools/calibrate_levels, which rewrites the budget
// at the anchor, the lower slope and the top of the range (the figures:
// docs/strength-calibration.md). The anchor's budget plays at about 2000.
// Below it the budget halves every LOWER_ELO_PER_DOUBLING Elo, which with the
// pick among lines (below) puts 1500 where it measures 1500. Above it the
// budget doubles every UPPER_ELO_PER_DOUBLING Elo, what a doubling is worth
// where the best line is played, up to the top of the range; the last levels'
// budgets exceed what full strength searches a move at that control.
constexpr int ELO_ANCHOR = 2000;
constexpr double NODES_AT_ANCHOR = 7150.0;
constexpr double LOWER_ELO_PER_DOUBLING = 192.0;
constexpr double UPPER_ELO_PER_DOUBLING = 72.0;
// From this level on the best line is always played; below it the pick
// strays further, a unit of temperature (the search's score units, 244 to
// 100 centipawns) per TEMPERATURE_SLOPE Elo.
constexpr int ELO_EXACT = 2000;
constexpr int TEMPERATURE_SLOPE = 5;
constexpr int CHOICE_LINES = 4;
// A line further behind than this many temperatures is never picked: a
// trailing line's weight would be tiny anyway, the cap makes it none.
constexpr int MAX_TEMPERATURES_BEHIND = 4;

}  // namespace

strength_level level_for_elo(int elo) {
    elo = std::clamp(elo, ELO_MIN, ELO_MAX);
    if (elo >= ELO_MAX) return {0, 1, 0};
    const double doublings =
        elo < ELO_ANCHOR ? (elo - ELO_ANCHOR) / LOWER_ELO_PER_DOUBLING : (elo - ELO_ANCHOR) / UPPER_ELO_PER_DOUBLING;
    const double nodes = NODES_AT_ANCHOR * std::exp2(doublings);
    const int temperature = std::max(0, (ELO_EXACT - elo) / TEMPERATURE_SLOPE);
    return {static_cast<std::uint64_t>(nodes), temperature ? CHOICE_LINES : 1, temperature};
}

std::uint64_t choice_seed(std::uint64_t position_key, std::uint64_t search_count) {
    return mix64(position_key ^ mix64(search_count));
}

// A weaker player does not pick moves at random: he mostly finds a good
// move, sometimes a slightly worse one, and rarely one much worse. A weight
// falling off exponentially with the line's deficit to the best gives that,
// with the temperature setting how far the level strays. A mate the search
// has found is always played, the quickest (slower mates score within a few
// points of it); a line that allows mate is far beyond any cap, never picked
// while the best does not.
int pick_line(const int* scores, int count, const strength_level& level, std::uint64_t seed) {
    if (count <= 1 || level.temperature <= 0 || scores[0] > MATE_BOUND) return 0;
    const int best = scores[0];
    double weights[MAX_MOVES];
    double total = 0.0;
    int candidates = 0;
    for (; candidates < count; candidates++) {
        const int behind = best - scores[candidates];
        if (behind > MAX_TEMPERATURES_BEHIND * level.temperature) break;
        weights[candidates] = std::exp(-static_cast<double>(behind) / level.temperature);
        total += weights[candidates];
    }
    // 53 random bits give a uniform draw in [0, total).
    double draw = static_cast<double>(mix64(seed) >> 11) / 9007199254740992.0 * total;
    for (int i = 0; i < candidates; i++) {
        if (draw < weights[i]) return i;
        draw -= weights[i];
    }
    return candidates - 1;
}
