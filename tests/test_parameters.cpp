// The search's tunables: the reduction table they build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "options.h"
#include "parameters.h"
#include "test_helpers.h"
#include "test_init.h"

namespace {

// Checks the reduction table in two ways: against fixed numbers for the starting parameters, and
// by changing those parameters through the engine's own option parser. The tests share one global
// table, so the second puts both parameters back and then confirms that the starting entries have
// returned.
class ReductionTable : public EngineSuite {};

// ---------------------------------------------------------------------------
// The reduction table

TEST_F(ReductionTable, ReductionTableWithTheInitialParameters) {
    const int moves[] = {2, 4, 6, 8, 10, 16, 32, 63};
    // Each row pairs by position with moves[]: in the depth 20 row the seventh value, 7, belongs
    // to move 32.
    const struct {
        int depth;
        int values[8];
    } rows[] = {
        {2, {1, 1, 1, 1, 1, 1, 2, 2}},  {4, {1, 1, 2, 2, 2, 3, 3, 4}},  {6, {1, 2, 2, 2, 3, 3, 4, 5}},
        {10, {1, 2, 3, 3, 4, 4, 5, 6}}, {20, {1, 3, 4, 4, 5, 5, 7, 8}}, {63, {2, 4, 5, 6, 6, 8, 9, 11}},
    };
    for (const auto& row : rows)
        for (int i = 0; i < 8; i++) EXPECT_EQ(lmr[row.depth][moves[i]], row.values[i]) << row.depth << "/" << moves[i];
    int largest = 0;
    for (int d = 0; d < MAX_PLY; d++) {
        for (int m = 0; m < 64; m++) {
            // The zero test comes first, so entry 0/1 must be 0, not 1.
            if (d == 0 || m == 0) {
                EXPECT_EQ(lmr[d][m], 0) << d << "/" << m;
            } else if (d == 1 || m == 1) {
                EXPECT_EQ(lmr[d][m], 1) << d << "/" << m;
            }
            largest = std::max(largest, lmr[d][m]);
        }
    }
    EXPECT_EQ(largest, 15);
    EXPECT_EQ(lmr[253][63], 15);
}

TEST_F(ReductionTable, ReductionOptionsRebuildTheTableAtOnce) {
    {
        // Guards are destroyed in reverse order, divisor first, so the table matches the starting
        // values again only once the offset has followed.
        const scoped_restore offset(LMR_OFFSET, init_reductions);
        const scoped_restore divisor(LMR_DIVISOR, init_reductions);
        ASSERT_TRUE(parse_setoption(test_engine(), "setoption name LMR_DIVISOR value 1.711\n"));
        EXPECT_EQ(LMR_DIVISOR, 1.711);
        EXPECT_EQ(lmr[63][63], 10);  // 17.17 / 1.711 + 0.514
        ASSERT_TRUE(parse_setoption(test_engine(), "setoption name LMR_OFFSET value 0.5137\n"));
        EXPECT_EQ(LMR_OFFSET, 0.5137);
        EXPECT_EQ(lmr[20][32], 6);
        // 17.17 / 1.711 is about 10.03, and adding 0.5137 gives 10.55: the expected 10 shows that
        // the fraction is dropped, not rounded.
        EXPECT_EQ(lmr[63][63], 10);
        // A zero divisor is refused and the table stays.
        ASSERT_TRUE(parse_setoption(test_engine(), "setoption name LMR_DIVISOR value 0\n"));
        // The parser returns true even for a refused value, so the refusal shows only in the
        // unchanged option and table.
        EXPECT_EQ(LMR_DIVISOR, 1.711);
        EXPECT_EQ(lmr[20][32], 6);
    }
    EXPECT_EQ(lmr[20][32], 7);
    EXPECT_EQ(lmr[63][63], 11);
}

}  // namespace
