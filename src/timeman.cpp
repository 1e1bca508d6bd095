#include "timeman.h"

#include <algorithm>

namespace {

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t sum;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? INT64_MAX : INT64_MIN;
}

// Saturated: a clock of billions of years is no limit, not a wrapped one.
std::uint64_t time_after(std::uint64_t from, std::uint64_t ms) {
    return ms > UINT64_MAX - from ? UINT64_MAX : from + ms;
}

}  // namespace

// Measured in games at 5+0.05 (docs/search-tests.md), not tuned.
constexpr std::int64_t SOFT_PERMILLE = 700;
constexpr std::int64_t HARD_FACTOR = 3;

time_budget move_time_budget(const go_clock& clock, std::int64_t overhead_ms) {
    const std::int64_t movestogo = clock.movestogo == 0 ? 1 : clock.movestogo;
    if (clock.time > 0) {
        // Saturated: a clock of billions of years is no limit, not a wrapped one.
        const std::int64_t t = saturating_add(clock.time / movestogo, clock.inc);
        const std::int64_t budget = std::max<std::int64_t>(std::min<std::int64_t>(t, clock.time) - overhead_ms, 0);
        const auto whole = static_cast<std::uint64_t>(budget);
        if (movestogo == 1) return {true, whole, whole};
        const std::int64_t hard =
            std::max(budget, std::min(budget > INT64_MAX / HARD_FACTOR ? INT64_MAX : budget * HARD_FACTOR,
                                      clock.time / 4 * 3 - overhead_ms));
        const auto soft =
            static_cast<std::uint64_t>(budget / 1000 * SOFT_PERMILLE + budget % 1000 * SOFT_PERMILLE / 1000);
        return {true, static_cast<std::uint64_t>(hard), soft, true};
    }
    // An empty clock: answer at once (the driver still finds a legal move).
    if (clock.given) return {true, 0};
    return {};
}

go_clock side_clock(const go_limits& go, int side) {
    go_clock clock;
    clock.inc = static_cast<std::int32_t>(std::clamp<std::int64_t>(go.inc[side], INT32_MIN, INT32_MAX));
    if (go.time[side]) {
        clock.time = *go.time[side];
        clock.given = true;
    }
    // No moves (or fewer) to go is one move to go.
    if (go.movestogo)
        clock.movestogo = static_cast<std::uint16_t>(std::clamp<std::int64_t>(*go.movestogo, 1, UINT16_MAX));
    if (go.movetime) {
        clock.time = *go.movetime;
        clock.movestogo = 1;
        clock.given = true;
    }
    return clock;
}

namespace {

// The soft stop from its budget, the clock's start and the search's scale.
void place_soft_stop(search_limits& limits) {
    const std::uint64_t b = limits.soft_budget;
    const int permille = limits.soft_scalable ? limits.soft_scale_permille : 1000;
    limits.soft_stoptime =
        std::min(limits.stoptime, time_after(limits.soft_from, b / 1000 * permille + b % 1000 * permille / 1000));
}

}  // namespace

search_limits limits_of(const go_limits& go, int side, std::uint64_t now, std::int64_t move_overhead) {
    search_limits limits;
    limits.starttime = now;
    limits.infinite = go.infinite;
    limits.ponder = go.ponder;
    limits.mate = static_cast<int>(std::clamp<std::int64_t>(go.mate, 0, MAX_PLY));
    // Fixed-node games: the main thread stops after about this many nodes.
    if (go.nodes > 0) limits.node_limit = static_cast<std::uint64_t>(go.nodes);
    // A depth and a clock both hold: whichever is reached first ends the
    // search. Depths past what the search can reach (or below one) would wrap.
    if (go.depth) limits.depth = static_cast<int>(std::clamp<std::int64_t>(*go.depth, 1, MAX_PLY));
    const time_budget budget = move_time_budget(side_clock(go, side), move_overhead);
    limits.soft_budget = budget.soft_ms;
    limits.soft_scalable = budget.scalable;
    if (budget.limited && go.ponder) {
        // While pondering the clock does not run: "ponderhit" starts it.
        limits.ponder_timed = 1;
        limits.ponder_budget = budget.ms;
    } else if (budget.limited) {
        limits.timeset = 1;
        limits.stoptime = time_after(now, budget.ms);
        limits.soft_from = now;
        place_soft_stop(limits);
    }
    return limits;
}

void scale_soft_stop(search_limits& limits, int permille) {
    limits.soft_scale_permille = permille;
    if (limits.timeset) place_soft_stop(limits);
}

void start_ponder_clock(search_limits& limits, std::uint64_t from) {
    limits.stoptime = time_after(from, limits.ponder_budget);
    limits.soft_from = from;
    limits.timeset = 1;
    limits.ponder_timed = 0;
    place_soft_stop(limits);
}
