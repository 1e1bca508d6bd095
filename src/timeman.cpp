#include "timeman.h"

#include <algorithm>

time_budget move_time_budget(const go_clock& clock) {
    const std::int64_t movestogo = clock.movestogo == 0 ? 1 : clock.movestogo;
    if (clock.time > 0) {
        const std::int64_t t = clock.time / movestogo + clock.inc;
        const std::int64_t budget = std::min<std::int64_t>(t, clock.time) - MOVE_OVERHEAD_MS;
        return {true, static_cast<std::uint64_t>(std::max<std::int64_t>(budget, 0))};
    }
    // An empty clock: answer at once (the driver still finds a legal move).
    if (clock.given) return {true, 0};
    return {};
}
