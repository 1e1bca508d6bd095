// Time management: how long the side to move may think, from its clock as a
// "go" gives it.
//
// The budget is the time left over the moves to go, plus the increment, but
// never more than the time left, less a margin for the interface's latency.
// A fixed time per move is a clock with one move to go. A clock that is
// given but empty (or too short for the margin) means: answer at once.
#pragma once

#include <cstdint>

struct go_clock {
    std::int64_t time = 0;         // ms left for the side to move (or per move)
    std::int32_t inc = 0;          // ms added per move
    std::uint16_t movestogo = 20;  // 0 counts as 1
    bool given = false;            // a clock was named, even an empty one
};

struct time_budget {
    bool limited = false;  // false: no clock, think until stopped
    std::uint64_t ms = 0;
};

// The margin kept for the interface's latency (the Move Overhead option).
constexpr std::int64_t DEFAULT_MOVE_OVERHEAD_MS = 50;
constexpr std::int64_t MAX_MOVE_OVERHEAD_MS = 5000;

time_budget move_time_budget(const go_clock& clock, std::int64_t overhead_ms = DEFAULT_MOVE_OVERHEAD_MS);
