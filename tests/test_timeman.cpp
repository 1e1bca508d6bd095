// Time management: the go's limits, the clock of the side to move and the
// stop times that follow.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "movegen.h"
#include "options.h"
#include "parameters.h"
#include "search_records.h"
#include "test_helpers.h"
#include "test_init.h"
#include "uci.h"

namespace {

class GoLimits : public EngineSuite {};

// ---------------------------------------------------------------------------
// Go limits

TEST_F(GoLimits, StopTimesAndLimits) {
    constexpr long NONE = -1;
    const struct {
        const char* fen;
        const char* line;
        std::int64_t stop_after;  // ms after the start, or NONE
        long long time;
        int inc, movestogo, depth;
    } cases[] = {
        {WHITE_TO_MOVE, "go wtime 800 btime 800 winc 100 binc 100\n", 270, 800, 100, 20, 254},
        {WHITE_TO_MOVE, "go wtime 900 btime 900 movestogo 10\n", 120, 900, 0, 10, 254},
        {WHITE_TO_MOVE, "go wtime 100 winc 5000\n", 50, 100, 5000, 20, 254},
        {WHITE_TO_MOVE, "go movetime 1000\n", 950, 1000, 0, 1, 254},
        {WHITE_TO_MOVE, "go movetime 1000 winc 500\n", 950, 1000, 500, 1, 254},
        {WHITE_TO_MOVE, "go\n", NONE, 0, 0, 20, 254},
        {WHITE_TO_MOVE, "go infinite\n", NONE, 0, 0, 20, 254},
        {WHITE_TO_MOVE, "go nodes 5000\n", NONE, 0, 0, 20, 254},
        // The other side's clock is never read.
        {BLACK_TO_MOVE, "go wtime 10 btime 2000 winc 5000\n", 150, 2000, 0, 20, 254},
        {BLACK_TO_MOVE, "go btime 900 binc 20 wtime 10\n", 45, 900, 20, 20, 254},
        {BLACK_TO_MOVE, "go wtime 0\n", NONE, 0, 0, 20, 254},
        // A depth and a clock both hold.
        {WHITE_TO_MOVE, "go depth 5 wtime 1000\n", 0, 1000, 0, 20, 5},
        {WHITE_TO_MOVE, "go depth 5 wtime 4000 winc 100\n", 750, 4000, 100, 20, 5},
        {WHITE_TO_MOVE, "go depth 22 movetime 100\n", 50, 100, 0, 1, 22},
        {WHITE_TO_MOVE, "go movetime 100 depth 22\n", 50, 100, 0, 1, 22},
        {WHITE_TO_MOVE, "go wtime 100 btime 100 depth 30\n", 0, 100, 0, 20, 30},
        {WHITE_TO_MOVE, "go depth  7\n", NONE, 0, 0, 20, 7},
        {WHITE_TO_MOVE, "go wtime 0 depth 3\n", 0, 0, 0, 20, 3},
        // Depths are taken as 1 to the deepest the search goes, never wrapped.
        {WHITE_TO_MOVE, "go depth 0\n", NONE, 0, 0, 20, 1},
        {WHITE_TO_MOVE, "go depth\n", NONE, 0, 0, 20, 1},
        {WHITE_TO_MOVE, "go depth -1\n", NONE, 0, 0, 20, 1},
        {WHITE_TO_MOVE, "go depth 254\n", NONE, 0, 0, 20, 254},
        {WHITE_TO_MOVE, "go depth 255\n", NONE, 0, 0, 20, 254},
        {WHITE_TO_MOVE, "go depth 256\n", NONE, 0, 0, 20, 254},
        {WHITE_TO_MOVE, "go depth 300\n", NONE, 0, 0, 20, 254},
        {WHITE_TO_MOVE, "go depth 99999999999999999999\n", NONE, 0, 0, 20, 254},
        // No moves to go is one move to go.
        {WHITE_TO_MOVE, "go wtime 1000 movestogo 0\n", 950, 1000, 0, 1, 254},
        // Empty, negative or too small budgets stop at once, never wrap.
        {WHITE_TO_MOVE, "go wtime 0 btime 5000\n", 0, 0, 0, 20, 254},
        {WHITE_TO_MOVE, "go wtime -250\n", 0, -250, 0, 20, 254},
        {WHITE_TO_MOVE, "go movetime 0\n", 0, 0, 0, 1, 254},
        {WHITE_TO_MOVE, "go movetime 30\n", 0, 30, 0, 1, 254},
        {WHITE_TO_MOVE, "go wtime 600 movestogo 20\n", 0, 600, 0, 20, 254},
        // Huge numbers saturate: no overflow, no wrapped budget.
        {WHITE_TO_MOVE, "go movetime 9223372036854775807 winc 100\n", INT64_MAX - 50, INT64_MAX, 100, 1, 254},
        {WHITE_TO_MOVE, "go wtime 99999999999999999999999 winc 99999999999\n", 3 * (INT64_MAX / 20 + INT32_MAX - 50),
         INT64_MAX, INT32_MAX, 20, 254},
        {WHITE_TO_MOVE, "go wtime 1000 winc -99999999999\n", 0, 1000, INT32_MIN, 20, 254},
        {WHITE_TO_MOVE, "go wtime 1000 movestogo -5\n", 950, 1000, 0, 1, 254},
        {WHITE_TO_MOVE, "go wtime 1000 movestogo 70000\n", 0, 1000, 0, 65535, 254},
    };
    for (const auto& c : cases) {
        const position pos = from_fen(c.fen);
        const go_limits go = parse_go(c.line);
        const go_clock clock = side_clock(go, pos.side);
        const search_limits limits = limits_of(go, pos.side, 100000);
        EXPECT_EQ(clock.time, c.time) << c.line;
        EXPECT_EQ(clock.inc, c.inc) << c.line;
        EXPECT_EQ(clock.movestogo, c.movestogo) << c.line;
        EXPECT_EQ(limits.depth, c.depth) << c.line;
        EXPECT_EQ(limits.starttime, 100000u) << c.line;
        if (c.stop_after == NONE) {
            EXPECT_EQ(limits.timeset, 0) << c.line;
        } else {
            EXPECT_EQ(limits.timeset, 1) << c.line;
            EXPECT_EQ(static_cast<std::int64_t>(limits.stoptime - limits.starttime), c.stop_after) << c.line;
        }
    }
}

// On a clock no new depth starts past 0.7 of the budget, and the hard stop
// is 3 times the budget within 3/4 of the time left; a fixed time per move
// (one move to go) is spent whole.
TEST_F(GoLimits, SoftStopComesBeforeTheHardStop) {
    const struct {
        const char* line;
        long soft, hard;  // ms after the start
    } cases[] = {
        {"go wtime 10000 btime 10000\n", 315, 1350},  // budget 450
        {"go wtime 10000 winc 1000\n", 1015, 4350},   // budget 1450
        {"go wtime 2000 winc 500\n", 385, 1450},      // 3/4 of the time left binds
        {"go wtime 1200 winc 1000\n", 707, 1010},     // less than the budget: the budget
        {"go wtime 100 winc 1000\n", 35, 50},         // the budget itself: all that is left
        {"go movetime 1000\n", 950, 950},             // a fixed time
        {"go wtime 1000 movestogo 1\n", 950, 950},    // the last move before the control
        {"go wtime 40 winc 10\n", 0, 0},              // too short for the overhead
    };
    for (const auto& c : cases) {
        const search_limits limits = limits_of(parse_go(c.line), WHITE, 100000);
        ASSERT_EQ(limits.timeset, 1) << c.line;
        EXPECT_EQ(static_cast<long>(limits.soft_stoptime - limits.starttime), c.soft) << c.line;
        EXPECT_EQ(static_cast<long>(limits.stoptime - limits.starttime), c.hard) << c.line;
    }
    // Pondering keeps both for "ponderhit".
    search_limits ponder = limits_of(parse_go("go ponder wtime 10000\n"), WHITE, 100000);
    start_ponder_clock(ponder, 200000);
    EXPECT_EQ(ponder.soft_stoptime, 200000u + 315);
    EXPECT_EQ(ponder.stoptime, 200000u + 1350);
}

// The search moves the soft stop by its own measure of how settled it is:
// within the hard stop, from when the clock started, never for a fixed time.
TEST_F(GoLimits, SoftStopScalesWithinTheHardStop) {
    const struct {
        const char* line;
        int permille;
        long soft;  // ms after the start
    } cases[] = {
        {"go wtime 10000 btime 10000\n", 500, 157},  // soft budget 315
        {"go wtime 10000 btime 10000\n", 2000, 630},
        {"go wtime 10000 btime 10000\n", 9000, 1350},  // the hard stop binds
        {"go movetime 1000\n", 500, 950},              // a fixed time is spent whole
        {"go wtime 1000 movestogo 1\n", 2000, 950},
    };
    for (const auto& c : cases) {
        search_limits limits = limits_of(parse_go(c.line), WHITE, 100000);
        scale_soft_stop(limits, c.permille);
        EXPECT_EQ(static_cast<long>(limits.soft_stoptime - limits.starttime), c.soft) << c.line << c.permille;
    }
    // A scale set while pondering holds once "ponderhit" starts the clock.
    search_limits ponder = limits_of(parse_go("go ponder wtime 10000\n"), WHITE, 100000);
    scale_soft_stop(ponder, 500);
    EXPECT_EQ(ponder.timeset, 0);
    start_ponder_clock(ponder, 200000);
    EXPECT_EQ(ponder.soft_stoptime, 200000u + 157);
}

TEST_F(GoLimits, NodeLimitOnlyWhenPositive) {
    EXPECT_EQ(limits_of(parse_go("go nodes 5000\n"), WHITE, 0).node_limit, 5000u);
    EXPECT_EQ(limits_of(parse_go("go nodes 0\n"), WHITE, 0).node_limit, 0u);
    EXPECT_EQ(limits_of(parse_go("go nodes -7\n"), WHITE, 0).node_limit, 0u);
    EXPECT_EQ(limits_of(parse_go("go depth 9\n"), WHITE, 0).node_limit, 0u);
}

TEST_F(GoLimits, PerftTakesTheWholeLine) {
    const go_limits perft = parse_go("go perft 5 depth 3 wtime 100\n");
    ASSERT_TRUE(perft.perft.has_value());
    EXPECT_EQ(*perft.perft, 5);
    EXPECT_FALSE(perft.depth.has_value());
    EXPECT_FALSE(perft.time[WHITE].has_value());
    EXPECT_EQ(parse_go("go perft\n").perft, 0);
    EXPECT_FALSE(parse_go("go depth 3\n").perft.has_value());
}

// The words of the go line beyond the clock and the depth, and the Move
// Overhead option's part in the stop time.
TEST_F(GoLimits, PonderInfiniteMateSearchmovesAndOverhead) {
    constexpr long NONE = -1;
    constexpr std::uint64_t NOW = 100000;
    const struct {
        const char* overhead;  // Move Overhead value set first
        const char* line;
        bool infinite, ponder;
        int mate;
        std::vector<std::string> searchmoves;  // the words (the engine takes the moves)
        long stop_after;                       // ms after the start, or NONE
        long ponder_after;                     // budget started by ponderhit, or NONE
    } cases[] = {
        {"50", "go ponder wtime 1000 btime 1000\n", false, true, 0, {}, NONE, 0},
        {"50", "go ponder wtime 10000 btime 10000\n", false, true, 0, {}, NONE, 1350},
        {"50", "go ponder depth 5\n", false, true, 0, {}, NONE, NONE},
        {"50", "go infinite\n", true, false, 0, {}, NONE, NONE},
        {"50", "go mate 3\n", false, false, 3, {}, NONE, NONE},
        {"50", "go mate 2 movetime 400\n", false, false, 2, {}, 350, NONE},
        {"50",
         "go searchmoves e2e4 d2d4\tmovetime 300\n",
         false,
         false,
         0,
         {"e2e4", "d2d4", "movetime", "300"},
         250,
         NONE},
        // Whole words only.
        {"50", "go wtime 1000 ponderx searchmovesx e2e4 infinitely\n", false, false, 0, {}, 0, NONE},
        {"0", "go movetime 1000\n", false, false, 0, {}, 1000, NONE},
        {"300", "go wtime 8000 btime 8000\n", false, false, 0, {}, 300, NONE},
        {"5001", "go movetime 6000\n", false, false, 0, {}, 1000, NONE},
        {"-1", "go movetime 100\n", false, false, 0, {}, 100, NONE},
        {"x", "go movetime 100\n", false, false, 0, {}, 50, NONE},
    };
    engine& e = test_engine();
    scoped_restore<std::int64_t> overhead(e.settings.move_overhead);
    for (const auto& c : cases) {
        e.settings.move_overhead = DEFAULT_MOVE_OVERHEAD_MS;
        parse_setoption(e, (std::string("setoption name Move Overhead value ") + c.overhead + "\n").c_str());
        const go_limits go = parse_go(c.line);
        const search_limits limits = limits_of(go, WHITE, NOW, e.settings.move_overhead);
        EXPECT_EQ(limits.infinite, c.infinite) << c.line;
        EXPECT_EQ(limits.ponder, c.ponder) << c.line;
        EXPECT_EQ(limits.mate, c.mate) << c.line;
        EXPECT_EQ(go.searchmoves, c.searchmoves) << c.line;
        if (c.stop_after == NONE) {
            EXPECT_EQ(limits.timeset, 0) << c.line;
        } else {
            EXPECT_EQ(limits.timeset, 1) << c.line;
            EXPECT_EQ(static_cast<long>(limits.stoptime - NOW), c.stop_after) << c.overhead << " " << c.line;
        }
        EXPECT_EQ(limits.ponder_timed, c.ponder_after != NONE) << c.line;
        if (c.ponder_after != NONE) {
            EXPECT_EQ(static_cast<long>(limits.ponder_budget), c.ponder_after) << c.line;
        }
    }
}

}  // namespace
