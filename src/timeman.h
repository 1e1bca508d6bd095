// Time management: when a search stops. What a "go" asks for as the front
// end read it, the clock of the side to move, how long that side may think,
// the search limits that follow, and the search's look at its clock.
//
// The budget is the time left over the moves to go, plus the increment, but
// never more than the time left, less a margin for the interface's latency.
// On a clock with moves to go, no new depth starts past 0.7 of the budget
// (one that starts later rarely finishes; the search moves this soft stop
// by how settled it is), and a depth under way may run on
// to 3 times the budget, within 3/4 of the time left: the hard stop. A fixed
// time per move (a clock with one move to go) is spent whole. A clock that
// is given but empty (or too short for the margin) means: answer at once.
// While pondering the clock does not run: "ponderhit" starts it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "search_records.h"
#include "utils.h"

// What one "go" asks for, as the front end read it; absent parts are empty.
struct go_limits {
    std::optional<std::int64_t> time[2];  // wtime, btime
    std::int64_t inc[2] = {0, 0};         // winc, binc
    std::optional<std::int64_t> movestogo;
    std::optional<std::int64_t> movetime;
    std::optional<std::int64_t> depth;
    std::int64_t nodes = 0;                // a node limit when positive
    std::optional<int> perft;              // count the move tree to this depth instead of searching
    bool infinite = false;                 // answer only after "stop"
    bool ponder = false;                   // think on the opponent's time until "ponderhit" or "stop"
    std::int64_t mate = 0;                 // stop once a mate in this many moves is proven (when positive)
    std::vector<std::string> searchmoves;  // the root moves to search, as written
};

struct go_clock {
    std::int64_t time = 0;         // ms left for the side to move (or per move)
    std::int32_t inc = 0;          // ms added per move
    std::uint16_t movestogo = 20;  // 0 counts as 1
    bool given = false;            // a clock was named, even an empty one
};

struct time_budget {
    bool limited = false;       // false: no clock, think until stopped
    std::uint64_t ms = 0;       // the hard stop
    std::uint64_t soft_ms = 0;  // no new depth past it
    bool scalable = false;      // the search may move the soft stop
};

// The margin kept for the interface's latency (the Move Overhead option).
constexpr std::int64_t DEFAULT_MOVE_OVERHEAD_MS = 50;
constexpr std::int64_t MAX_MOVE_OVERHEAD_MS = 5000;

time_budget move_time_budget(const go_clock& clock, std::int64_t overhead_ms = DEFAULT_MOVE_OVERHEAD_MS);

// The clock of the side to move, and the search's limits for a "go" asked at
// `now`: a depth, the clock and a node limit (for the main thread) all hold;
// a pondering search keeps its clock for "ponderhit".
go_clock side_clock(const go_limits& go, int side);
search_limits limits_of(const go_limits& go, int side, std::uint64_t now,
                        std::int64_t move_overhead = DEFAULT_MOVE_OVERHEAD_MS);

// The search's clock (the main record's, see check_time in search.cpp).
// "ponderhit" came at `from`: the clock of the ponder budget runs from then.
void start_ponder_clock(search_limits& limits, std::uint64_t from);
// The search scales the soft stop to `permille` of its budget (never past
// the hard stop), now and once "ponderhit" starts the clock.
void scale_soft_stop(search_limits& limits, int permille);
// The clock is set and past its stop time.
inline bool time_is_up(const search_limits& limits) { return limits.timeset && get_time_ms() > limits.stoptime; }
// The clock is set and too far on for a new depth.
inline bool no_time_for_depth(const search_limits& limits) {
    return limits.timeset && get_time_ms() > limits.soft_stoptime;
}
// An empty clock: no time to think, only to find a move.
inline bool no_time_to_think(const search_limits& limits) {
    return limits.timeset && limits.stoptime <= limits.starttime;
}
// No clock holds any longer (the search's fallback move after a stop).
inline void lift_clock(search_limits& limits) {
    limits.timeset = 0;
    limits.ponder_timed = 0;
}
