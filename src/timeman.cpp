#include "timeman.h"

#include <algorithm>

namespace {

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t sum;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? INT64_MAX : INT64_MIN;
}

}  // namespace

time_budget move_time_budget(const go_clock& clock, std::int64_t overhead_ms) {
    const std::int64_t movestogo = clock.movestogo == 0 ? 1 : clock.movestogo;
    if (clock.time > 0) {
        // Saturated: a clock of billions of years is no limit, not a wrapped one.
        const std::int64_t t = saturating_add(clock.time / movestogo, clock.inc);
        const std::int64_t budget = std::min<std::int64_t>(t, clock.time) - overhead_ms;
        return {true, static_cast<std::uint64_t>(std::max<std::int64_t>(budget, 0))};
    }
    // An empty clock: answer at once (the driver still finds a legal move).
    if (clock.given) return {true, 0};
    return {};
}
