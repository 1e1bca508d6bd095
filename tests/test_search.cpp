// The search and its driver: the transposition table, static exchange
// evaluation, the reduction and capture tables, history and move ordering,
// the options and the tuning listing, the go limits, the draw and mate rules
// of negamax, and search_position's answers when no search result exists.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "attacks.h"
#include "bitboards.h"
#include "movegen.h"
#include "nnue.h"
#include "options.h"
#include "ordering.h"
#include "parameters.h"
#include "search.h"
#include "search_records.h"
#include "see.h"
#include "test_helpers.h"
#include "test_init.h"
#include "transposition.h"
#include "uci.h"
#include "utils.h"

namespace {

class SearchSuite : public ::testing::Test {
 protected:
    static void SetUpTestSuite() { init_engine_once(); }
};

class TranspositionTable : public SearchSuite {
 protected:
    void SetUp() override { init_hash_table(4); }
    void TearDown() override { init_hash_table(16); }
};
class StaticExchange : public SearchSuite {};
class SearchTables : public SearchSuite {};
class MoveOrdering : public SearchSuite {};
class TuningOptions : public SearchSuite {};
class GoLimits : public SearchSuite {};
class NegamaxRules : public SearchSuite {};
class SearchDriver : public SearchSuite {};

std::string captured(const std::function<void()>& action) {
    testing::internal::CaptureStdout();
    action();
    return testing::internal::GetCapturedStdout();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// ---------------------------------------------------------------------------
// Transposition table

constexpr std::uint64_t ENTRIES_4MB = 4 * 1048576 / 12;

// The smallest key whose multiply-high index is `index`.
std::uint64_t key_for_index(std::uint64_t index) {
    const unsigned __int128 n = tt.num_of_entries;
    return static_cast<std::uint64_t>(((static_cast<unsigned __int128>(index) << 64) + n - 1) / n);
}

position with_key(std::uint64_t key, int ply) {
    position pos{};
    pos.hash_key = key;
    pos.ply = ply;
    return pos;
}

TEST_F(TranspositionTable, EntryCountsForSixteenAndFourMegabytes) {
    init_hash_table(16);
    EXPECT_EQ(tt.num_of_entries, 16u * 1048576 / 12);
    EXPECT_EQ(tt.num_of_entries, 1398101u);
    init_hash_table(4);
    EXPECT_EQ(tt.num_of_entries, 349525u);
}

TEST_F(TranspositionTable, IndexIsTheHighHalfOfKeyTimesEntries) {
    ASSERT_EQ(tt.num_of_entries, ENTRIES_4MB);
    // A modulo would put the small key at its own value and 2^63 elsewhere.
    const struct {
        std::uint64_t key, index;
    } cases[] = {
        {0, 0}, {349524, 0}, {1ULL << 63, 174762}, {~0ULL, 349524}, {0x4000000000000000ULL, 87381},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hash_index(c.key, tt), c.index) << c.key;
        clear_hash_table();
        write_hash_entry(tt, with_key(c.key, 0), 7, 1, 0, HASH_FLAG_EXACT);
        EXPECT_EQ(tt.hash_entry[c.index].key, static_cast<std::uint32_t>(c.key)) << c.key;
    }
}

TEST_F(TranspositionTable, HashFullCountsTheFirstThousandSlots) {
    EXPECT_EQ(hash_full(), 0);
    for (std::uint64_t i = 0; i < 500; i++)
        write_hash_entry(tt, with_key(key_for_index(i), 0), 0, 0, 0, HASH_FLAG_ALPHA);
    EXPECT_EQ(hash_full(), 500);
    // Slots past the first thousand are not sampled.
    for (std::uint64_t i = 1000; i < 3000; i++)
        write_hash_entry(tt, with_key(key_for_index(i), 0), 0, 0, 0, HASH_FLAG_BETA);
    EXPECT_EQ(hash_full(), 500);
    for (std::uint64_t i = 0; i < 1000; i++)
        write_hash_entry(tt, with_key(key_for_index(i), 0), 0, 0, 0, HASH_FLAG_EXACT);
    EXPECT_EQ(hash_full(), 1000);
    clear_hash_table();
    EXPECT_EQ(hash_full(), 0);
}

TEST_F(TranspositionTable, ShallowerStoresOfTheSameKeyAreRefusedUnlessExact) {
    const position pos = with_key(0x0123456789abcdefULL, 0);
    const int move_a = double_push(e2, e4, P);
    const int move_b = quiet_move(g1, f3, N);
    struct step {
        int depth, flag, score, move;
        int expect_depth, expect_score;
    };
    // Each row stores into a slot that holds depth 10 from the row before
    // (or the fresh store), then reads it back.
    const step steps[] = {
        {10, HASH_FLAG_BETA, 50, move_a, 10, 50},
        {6, HASH_FLAG_ALPHA, 60, move_b, 10, 50},  // 4 shallower: kept
        {6, HASH_FLAG_BETA, 61, move_b, 10, 50},
        {6, HASH_FLAG_EXACT, 62, move_b, 6, 62},  // exact always replaces
        {10, HASH_FLAG_BETA, 50, move_a, 10, 50},
        {7, HASH_FLAG_ALPHA, 63, 0, 7, 63},  // exactly 3 shallower replaces, move 0 too
    };
    for (const step& s : steps) {
        write_hash_entry(tt, pos, s.score, s.depth, s.move, s.flag);
        tt_probe probe{};
        ASSERT_TRUE(read_hash_entry(tt, pos, probe));
        EXPECT_EQ(probe.depth, s.expect_depth) << s.depth << " " << s.flag;
        EXPECT_EQ(probe.score, s.expect_score) << s.depth << " " << s.flag;
    }
    tt_probe probe{};
    ASSERT_TRUE(read_hash_entry(tt, pos, probe));
    EXPECT_EQ(probe.move, 0);
    EXPECT_EQ(probe.flag, HASH_FLAG_ALPHA);

    // Another key in the same slot always replaces, whatever the depths.
    write_hash_entry(tt, pos, 50, 30, move_a, HASH_FLAG_BETA);
    const position other = with_key(pos.hash_key + 1, 0);
    ASSERT_EQ(hash_index(other.hash_key, tt), hash_index(pos.hash_key, tt));
    write_hash_entry(tt, other, -5, 0, move_b, HASH_FLAG_ALPHA);
    EXPECT_FALSE(read_hash_entry(tt, pos, probe));
    ASSERT_TRUE(read_hash_entry(tt, other, probe));
    EXPECT_EQ(probe.move, move_b);
    EXPECT_EQ(probe.score, -5);

    // Only the low 8 bits of the depth are kept.
    write_hash_entry(tt, other, 1, 300, 0, HASH_FLAG_EXACT);
    ASSERT_TRUE(read_hash_entry(tt, other, probe));
    EXPECT_EQ(probe.depth, 300 & 0xff);
}

TEST_F(TranspositionTable, MateScoresCountFromTheStoringNode) {
    const struct {
        int stored, in_slot, read_at_ply2;
    } cases[] = {
        {MATE_BOUND + 500, MATE_BOUND + 504, MATE_BOUND + 502},
        {-(MATE_BOUND + 500), -(MATE_BOUND + 504), -(MATE_BOUND + 502)},
        {MATE_BOUND, MATE_BOUND, MATE_BOUND},
        {-MATE_BOUND, -MATE_BOUND, -MATE_BOUND},
        {123, 123, 123},
    };
    const std::uint64_t key = 0xfeedfacecafebeefULL;
    for (const auto& c : cases) {
        write_hash_entry(tt, with_key(key, 4), c.stored, 5, 0, HASH_FLAG_EXACT);
        tt_probe probe{};
        // Read at the root, the slot's own value comes back.
        ASSERT_TRUE(read_hash_entry(tt, with_key(key, 0), probe));
        EXPECT_EQ(probe.score, c.in_slot) << c.stored;
        ASSERT_TRUE(read_hash_entry(tt, with_key(key, 2), probe));
        EXPECT_EQ(probe.score, c.read_at_ply2) << c.stored;
    }
}

TEST_F(TranspositionTable, ZeroedSlotIsAHitForAKeyWithZeroLowBits) {
    clear_hash_table();
    tt_probe probe{1, 1, 1, 1};
    ASSERT_TRUE(read_hash_entry(tt, with_key(0xabcdef0100000000ULL, 3), probe));
    EXPECT_EQ(probe.move, 0);
    EXPECT_EQ(probe.score, 0);
    EXPECT_EQ(probe.depth, 0);
    EXPECT_EQ(probe.flag, 0);
    EXPECT_FALSE(read_hash_entry(tt, with_key(0xabcdef0100000001ULL, 3), probe));
}

// ---------------------------------------------------------------------------
// Static exchange evaluation

TEST_F(StaticExchange, KnownExchanges) {
    const struct {
        const char* name;
        const char* fen;
        const char* move;
        int threshold;
        int expected;
    } cases[] = {
        {"pawn takes undefended knight", "4k3/8/8/3n4/4P3/8/8/4K3 w - - 0 1", "e4d5", 0, 1},
        {"keeps the knight, meets 301", "4k3/8/8/3n4/4P3/8/8/4K3 w - - 0 1", "e4d5", 301, 1},
        {"cannot meet 302", "4k3/8/8/3n4/4P3/8/8/4K3 w - - 0 1", "e4d5", 302, 0},
        {"queen takes pawn defended by pawn", "4k3/8/2p5/3p4/8/8/8/3QK3 w - - 0 1", "d1d5", 0, 0},
        {"knight takes bishop defended by pawn", "4k3/8/2p5/3b4/8/4N3/8/4K3 w - - 0 1", "e3d5", 0, 0},
        {"same, 14 down is enough", "4k3/8/2p5/3b4/8/4N3/8/4K3 w - - 0 1", "e3d5", -14, 1},
        {"same, 13 down is not", "4k3/8/2p5/3b4/8/4N3/8/4K3 w - - 0 1", "e3d5", -13, 0},
        {"knight steps where a pawn takes it", "4k3/8/8/2p5/8/8/2N5/4K3 w - - 0 1", "c2d4", 0, 0},
        {"knight steps to a safe square", "4k3/8/8/2p5/8/8/2N5/4K3 w - - 0 1", "c2a3", 0, 1},
        {"castling at threshold 0", "4k3/8/8/8/8/8/8/4K2R w K - 0 1", "e1g1", 0, 1},
        {"castling at threshold 1", "4k3/8/8/8/8/8/8/4K2R w K - 0 1", "e1g1", 1, 0},
        {"king may not take into the queen's attack", "q2r3k/8/4K3/3p4/8/8/8/3R4 w - - 0 1", "d1d5", 0, 0},
        {"king takes last on a free square", "3r3k/8/4K3/3p4/8/8/8/3R4 w - - 0 1", "d1d5", 0, 1},
        {"queen behind the rook defends", "3q2k1/3r4/8/R2p3R/8/8/8/4K3 w - - 0 1", "a5d5", 0, 0},
        {"without it the second rook wins", "6k1/3r4/8/R2p3R/8/8/8/4K3 w - - 0 1", "a5d5", 0, 1},
        {"queen behind the bishop wins", "4k3/8/5n2/3p4/8/1B6/Q7/4K3 w - - 0 1", "b3d5", 0, 1},
        {"a second knight outlasts the battery", "4k3/8/1n3n2/3p4/8/1B6/Q7/4K3 w - - 0 1", "b3d5", 0, 0},
        {"bishop alone loses", "4k3/8/5n2/3p4/8/1B6/8/4K3 w - - 0 1", "b3d5", 0, 0},
        {"rook battery wins the pawn", "3r3k/8/8/3p4/8/8/3R4/3RK3 w - - 0 1", "d2d5", 0, 1},
        {"single rook does not", "3r3k/8/8/3p4/8/8/3R4/4K3 w - - 0 1", "d2d5", 0, 0},
        {"en passant wins a pawn", "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", "e5d6", 0, 1},
        // The pawn taken en passant still blocks the rook behind it.
        {"en passant, rook recapture unanswered", "3rk3/8/8/3pP3/8/8/8/3RK3 w - d6 0 1", "e5d6", 1, 0},
        {"capture promotion", "r3k3/1P6/8/8/8/8/8/4K3 w - - 0 1", "b7a8q", 0, 1},
        {"black pawn takes undefended knight", "4k3/8/8/4p3/3N4/8/8/4K3 b - - 0 1", "e5d4", 0, 1},
        {"black queen takes pawn defended by pawn", "3qk3/8/8/3P4/2P5/8/8/4K3 b - - 0 1", "d8d5", 0, 0},
    };
    for (const auto& c : cases) {
        const position pos = from_fen(c.fen);
        const int move = move_of(pos, c.move);
        EXPECT_EQ(see(pos, move, c.threshold), c.expected) << c.name;
    }
}

TEST_F(StaticExchange, EstimatedValues) {
    const struct {
        const char* fen;
        const char* move;
        int value;
    } cases[] = {
        {"4k3/8/8/3n4/4P3/8/8/4K3 w - - 0 1", "e4d5", 301},
        {"4k3/8/8/3n4/4P3/8/8/4K3 w - - 0 1", "e4e5", 0},
        {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", "e5d6", 104},
        {"r3k3/1P6/8/8/8/8/8/4K3 w - - 0 1", "b7a8q", 475 + 1121 - 104},
        {"r3k3/1P6/8/8/8/8/8/4K3 w - - 0 1", "b7a8n", 475 + 301 - 104},
        {"r3k3/1P6/8/8/8/8/8/4K3 w - - 0 1", "b7b8q", 1121 - 104},
        {"4k3/8/8/8/8/8/8/4K2R w K - 0 1", "e1g1", 0},
    };
    for (const auto& c : cases) {
        const position pos = from_fen(c.fen);
        EXPECT_EQ(move_estimated_value(pos, move_of(pos, c.move)), c.value) << c.fen << " " << c.move;
    }
}

TEST_F(StaticExchange, PieceValuesComeFromTheOptions) {
    // A rook for a knight defended by a pawn loses 174; valued as a knight,
    // the rook trades evenly.
    const position pos = from_fen("4k3/8/2p5/3n4/8/8/8/3RK3 w - - 0 1");
    const int move = move_of(pos, "d1d5");
    EXPECT_EQ(see(pos, move, -174), 1);
    EXPECT_EQ(see(pos, move, -173), 0);
    const scoped_restore rook(SEE_PIECE_VALUES[R]);
    ASSERT_TRUE(parse_setoption(test_engine(), "setoption name SEE_ROOK value 301\n"));
    EXPECT_EQ(SEE_PIECE_VALUES[R], 301);
    EXPECT_EQ(see(pos, move, 0), 1);
}

// ---------------------------------------------------------------------------
// Reduction and capture tables, history

TEST_F(SearchTables, ReductionTableWithTheInitialParameters) {
    const int moves[] = {2, 4, 6, 8, 10, 16, 32, 63};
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

TEST_F(SearchTables, ReductionOptionsRebuildTheTableAtOnce) {
    {
        const scoped_restore offset(LMR_OFFSET, init_reductions);
        const scoped_restore divisor(LMR_DIVISOR, init_reductions);
        ASSERT_TRUE(parse_setoption(test_engine(), "setoption name LMR_DIVISOR value 1.711\n"));
        EXPECT_EQ(LMR_DIVISOR, 1.711);
        EXPECT_EQ(lmr[63][63], 10);  // 17.17 / 1.711 + 0.514
        ASSERT_TRUE(parse_setoption(test_engine(), "setoption name LMR_OFFSET value 0.5137\n"));
        EXPECT_EQ(LMR_OFFSET, 0.5137);
        EXPECT_EQ(lmr[20][32], 6);
        EXPECT_EQ(lmr[63][63], 10);
        // A zero divisor is refused and the table stays.
        ASSERT_TRUE(parse_setoption(test_engine(), "setoption name LMR_DIVISOR value 0\n"));
        EXPECT_EQ(LMR_DIVISOR, 1.711);
        EXPECT_EQ(lmr[20][32], 6);
    }
    EXPECT_EQ(lmr[20][32], 7);
    EXPECT_EQ(lmr[63][63], 11);
}

// A more valuable victim always comes first, whatever takes it; between
// equal victims the cheaper attacker does; colours play no part.
TEST_F(SearchTables, CaptureOrderPrefersTheVictimThenTheCheaperAttacker) {
    for (int a1 = P; a1 <= k; a1++)
        for (int v1 = P; v1 <= k; v1++)
            for (int a2 = P; a2 <= k; a2++)
                for (int v2 = P; v2 <= k; v2++) {
                    const int first = mvv_lva(a1, v1), second = mvv_lva(a2, v2);
                    const int dv = piece_kind(v1) - piece_kind(v2);
                    const int da = piece_kind(a1) - piece_kind(a2);
                    const std::string what = std::to_string(a1) + "x" + std::to_string(v1) + " against " +
                                             std::to_string(a2) + "x" + std::to_string(v2);
                    if (dv > 0 || (dv == 0 && da < 0)) {
                        EXPECT_GT(first, second) << what;
                    } else if (dv == 0 && da == 0) {
                        EXPECT_EQ(first, second) << what;
                    }
                }
}

TEST_F(SearchTables, HistoryBonusAndUpdate) {
    const int bonus_by_depth[] = {16, 64, 144, 256, 400, 576, 784, 1024, 1200, 1200};
    for (int d = 0; d < 10; d++) EXPECT_EQ(history_bonus(d), bonus_by_depth[d]) << d;
    EXPECT_EQ(history_bonus(40), 1200);
    EXPECT_EQ(history_bonus(257), 64);  // the depth is taken as 8 bits

    {
        const scoped_restore bound(HISTORY_BONUS_MAX);
        ASSERT_TRUE(parse_setoption(test_engine(), "setoption name HISTORY_BONUS_MAX value 500\n"));
        EXPECT_EQ(history_bonus(4), 400);
        EXPECT_EQ(history_bonus(5), 500);
    }

    const struct {
        std::int16_t before;
        int bonus;
        std::int16_t after;
    } updates[] = {
        {0, 64, 64}, {8192, 1200, 8192}, {100, -64, 36}, {-8192, -1200, -8192}, {4096, 1024, 4608}, {-100, 64, -36},
    };
    for (const auto& u : updates) {
        std::int16_t entry = u.before;
        update_history(entry, u.bonus);
        EXPECT_EQ(entry, u.after) << u.before << " " << u.bonus;
    }
}

// ---------------------------------------------------------------------------
// Move ordering

// Quiet promotions on b8, good captures on c6 and d5, a losing queen capture
// on h6 (g7 recaptures), and a handful of quiet king, knight and queen moves.
constexpr const char* ORDERING_FEN = "7k/1P4p1/2b4p/3nN3/4P3/8/7Q/6K1 w - - 0 1";

struct ordering_fixture {
    searchinfo& thread = test_engine().pool.threads[0];
    position pos = from_fen(ORDERING_FEN);
    int tt_move, pv_move, killer, good_high, good_low, losing, history_plus, history_minus;

    ordering_fixture() {
        std::memset(thread.quiet_history, 0, sizeof(thread.quiet_history));
        std::memset(thread.capture_history, 0, sizeof(thread.capture_history));
        std::memset(thread.killer_moves, 0, sizeof(thread.killer_moves));
        tt_move = move_of(pos, "e5d3");
        pv_move = move_of(pos, "b7b8r");
        killer = move_of(pos, "h2h3");
        good_high = move_of(pos, "e5c6");
        good_low = move_of(pos, "e4d5");
        losing = move_of(pos, "h2h6");
        history_plus = move_of(pos, "g1f1");
        history_minus = move_of(pos, "g1g2");
        thread.killer_moves[0] = killer;
        thread.quiet_history[K][g1][f1] = 500;
        thread.quiet_history[K][g1][g2] = -300;
        thread.capture_history[WHITE][e4][d5] = 50;
        thread.pv.pv_table[0][0] = pv_move;
        thread.pv.score_pv = 1;
    }
    ~ordering_fixture() {
        std::memset(thread.quiet_history, 0, sizeof(thread.quiet_history));
        std::memset(thread.capture_history, 0, sizeof(thread.capture_history));
        std::memset(thread.killer_moves, 0, sizeof(thread.killer_moves));
        thread.pv.pv_table[0][0] = 0;
        thread.pv.score_pv = 0;
    }
};

TEST_F(MoveOrdering, ScoreBands) {
    ordering_fixture f;
    auto score = [&](const char* text) { return score_move(f.thread, f.pos, move_of(f.pos, text), f.tt_move); };
    EXPECT_EQ(score("e5d3"), 2000000000);
    EXPECT_EQ(score("b7b8r"), 1500000000);
    EXPECT_EQ(f.thread.pv.score_pv, 0);
    EXPECT_EQ(score("b7b8r"), -100000);  // the PV bonus is given once
    EXPECT_EQ(score("e5c6"), 1000000000 + 304);
    EXPECT_EQ(score("e4d5"), 1000000000 + 205 + 50);
    EXPECT_EQ(score("h2h3"), 900000000);
    EXPECT_EQ(score("b7b8q"), 100000);
    EXPECT_EQ(score("b7b8n"), 90000);
    EXPECT_EQ(score("g1f1"), 500);
    EXPECT_EQ(score("g1h1"), 0);
    EXPECT_EQ(score("g1g2"), -300);
    EXPECT_EQ(score("b7b8b"), -90000);
    EXPECT_EQ(score("h2h6"), -1000000 + 101);
    // The table move wins whatever it is, a losing capture included.
    EXPECT_EQ(score_move(f.thread, f.pos, f.losing, f.losing), 2000000000);
}

TEST_F(MoveOrdering, SortedListFollowsTheBands) {
    ordering_fixture f;
    moves list;
    generate_moves(f.pos, list);
    std::vector<int> generated;
    for (std::uint32_t i = 0; i < list.count; i++) generated.push_back(list.entry[i].move);
    for (std::uint32_t i = 0; i < list.count; i++)
        list.entry[i].score = score_move(f.thread, f.pos, list.entry[i].move, f.tt_move);
    sort_moves(list);

    const int queen_promotion = move_of(f.pos, "b7b8q"), knight_promotion = move_of(f.pos, "b7b8n");
    const int bishop_promotion = move_of(f.pos, "b7b8b");
    std::vector<int> expected = {f.tt_move, f.pv_move,       f.good_high,      f.good_low,
                                 f.killer,  queen_promotion, knight_promotion, f.history_plus};
    const std::vector<int> placed = {f.tt_move,       f.pv_move,        f.good_high,      f.good_low,
                                     f.killer,        queen_promotion,  knight_promotion, f.history_plus,
                                     f.history_minus, bishop_promotion, f.losing};
    // Quiet moves without history keep the generator's order.
    for (int move : generated)
        if (std::find(placed.begin(), placed.end(), move) == placed.end()) expected.push_back(move);
    expected.push_back(f.history_minus);
    expected.push_back(bishop_promotion);
    expected.push_back(f.losing);

    std::vector<std::string> got, want;
    for (std::uint32_t i = 0; i < list.count; i++) got.push_back(move_text(list.entry[i].move));
    for (int move : expected) want.push_back(move_text(move));
    EXPECT_EQ(got, want);
}

TEST_F(MoveOrdering, EqualScoresKeepTheirOrder) {
    moves list{};
    const int scores[] = {3, 5, 3, 5, -1, 3, 5};
    for (int i = 0; i < 7; i++) {
        add_move(list, i + 1);
        list.entry[i].score = scores[i];
    }
    sort_moves(list);
    std::vector<int> order;
    for (std::uint32_t i = 0; i < list.count; i++) order.push_back(list.entry[i].move);
    EXPECT_EQ(order, (std::vector<int>{2, 4, 7, 1, 3, 6, 5}));
}

// Picking the best remaining move one at a time gives the order of the full
// sort, ties in generation order included.
TEST_F(MoveOrdering, LazyPickingMatchesTheFullSort) {
    const std::vector<std::vector<int>> score_lists = {
        {},
        {7},
        {3, 5, 3, 5, -1, 3, 5},                                        // ties
        {4, 4, 4, 4, 4, 4},                                            // all equal
        {-3, -2, -1, 0, 1, 2, 3, 4},                                   // ascending
        {9, 8, 7, 6, 5, 4, 3, 2, 1},                                   // descending
        {2000000000, -1000000, 1000000040, 900000000, 1000000040, 0},  // the bands
        {INT_MIN, INT_MAX, INT_MIN, 0, INT_MAX, INT_MIN},              // extremes
    };
    for (const std::vector<int>& scores : score_lists) {
        moves sorted{};
        for (std::size_t i = 0; i < scores.size(); i++) {
            add_move(sorted, static_cast<int>(i) + 1);
            sorted.entry[i].score = scores[i];
        }
        moves lazy = sorted;
        sort_moves(sorted);
        for (std::uint32_t i = 0; i < lazy.count; i++) {
            pick_move(lazy, i);
            EXPECT_EQ(lazy.entry[i].move, sorted.entry[i].move) << "pick " << i << " of " << scores.size() << " scores";
            EXPECT_EQ(lazy.entry[i].score, sorted.entry[i].score);
        }
    }
}

TEST_F(MoveOrdering, PvScoringFollowsOnlyWhileThePvMoveIsGenerated) {
    searchinfo& thread = test_engine().pool.threads[0];
    const position pos = from_fen(ORDERING_FEN);
    moves list;
    generate_moves(pos, list);
    thread.pv.pv_table[0][0] = move_of(pos, "g1f2");
    thread.pv.follow_pv = 1;
    thread.pv.score_pv = 0;
    enable_pv_scoring(thread, pos, list);
    EXPECT_EQ(thread.pv.follow_pv, 1);
    EXPECT_EQ(thread.pv.score_pv, 1);

    thread.pv.pv_table[0][0] = double_push(a2, a4, P);
    thread.pv.score_pv = 0;
    enable_pv_scoring(thread, pos, list);
    EXPECT_EQ(thread.pv.follow_pv, 0);
    EXPECT_EQ(thread.pv.score_pv, 0);
    thread.pv.pv_table[0][0] = 0;
}

// ---------------------------------------------------------------------------
// Options and the tuning listing

const char* const SPSA_ORDER[] = {
    "LMP_BASE",           "LMP_MULTIPLIER",    "RAZOR_DEPTH", "RAZOR_MARGIN",   "RFP_DEPTH",   "RFP_MARGIN",
    "NMP_BASE_REDUCTION", "NMP_DIVISOR",       "IIR_DEPTH",   "SEE_QUIET",      "SEE_CAPTURE", "SEE_DEPTH",
    "QS_SEE_THRESHOLD",   "MO_SEE_THRESHOLD",  "FP_DEPTH",    "FP_MULTIPLIER",  "FP_ADDITION", "SE_DEPTH",
    "SE_DEPTH_REDUCTION", "HISTORY_BONUS_MAX", "ASP_WINDOW",  "ASP_MULTIPLIER", "LMR_OFFSET",  "LMR_DIVISOR",
    "SEE_PAWN",           "SEE_KNIGHT",        "SEE_BISHOP",  "SEE_ROOK",       "SEE_QUEEN",
};

TEST_F(TuningOptions, SpsaListingOfTheInitialValues) {
    const std::vector<std::string> lines = lines_of(captured(print_spsa));
    ASSERT_EQ(lines.size(), std::size(SPSA_ORDER));
    for (std::size_t i = 0; i < lines.size(); i++)
        EXPECT_EQ(lines[i].substr(0, lines[i].find(',')), SPSA_ORDER[i]) << i;
    auto line = [&](const char* name) {
        for (const std::string& l : lines)
            if (l.rfind(std::string(name) + ",", 0) == 0) return l;
        return std::string();
    };
    EXPECT_EQ(line("LMP_BASE"), "LMP_BASE, int, 5.000, 1.000, 12.000, 0.550, 0.002");
    EXPECT_EQ(line("LMP_MULTIPLIER"), "LMP_MULTIPLIER, int, 1.000, 1.000, 4.000, 0.500, 0.002");
    EXPECT_EQ(line("RAZOR_MARGIN"), "RAZOR_MARGIN, int, 298.000, 1.000, 400.000, 19.950, 0.002");
    EXPECT_EQ(line("NMP_DIVISOR"), "NMP_DIVISOR, int, 3.000, 1.000, 6.000, 0.500, 0.002");
    EXPECT_EQ(line("HISTORY_BONUS_MAX"), "HISTORY_BONUS_MAX, int, 1200.000, 1.000, 2400.000, 119.950, 0.002");
    EXPECT_EQ(line("ASP_MULTIPLIER"), "ASP_MULTIPLIER, float, 1.495, 1.000, 3.000, 0.100, 0.002");
    EXPECT_EQ(line("LMR_OFFSET"), "LMR_OFFSET, float, 0.514, -1.000, 2.000, 0.150, 0.002");
    EXPECT_EQ(line("LMR_DIVISOR"), "LMR_DIVISOR, float, 1.514, 0.500, 4.000, 0.175, 0.002");
    EXPECT_EQ(line("SEE_PAWN"), "SEE_PAWN, int, 104.000, 1.000, 200.000, 9.950, 0.002");
    EXPECT_EQ(line("SEE_QUEEN"), "SEE_QUEEN, int, 1121.000, 1.000, 2400.000, 119.950, 0.002");
}

TEST_F(TuningOptions, SpsaListingFollowsASetValue) {
    const scoped_restore margin(RAZOR_MARGIN);
    ASSERT_TRUE(parse_setoption(test_engine(), "setoption name RAZOR_MARGIN value 300\n"));
    const std::vector<std::string> lines = lines_of(captured(print_spsa));
    ASSERT_GT(lines.size(), 3u);
    EXPECT_EQ(lines[3], "RAZOR_MARGIN, int, 300.000, 1.000, 400.000, 19.950, 0.002");
}

// What a tuner reads from a row it may send back: every row's value lies in
// its range, setoption takes both ends exactly, and a spin's "uci" line
// advertises the same range.
TEST_F(TuningOptions, EveryRowsRangeIsTheOnesSetoptionTakes) {
    const scoped_restore p1(LMP_BASE), p2(LMP_MULTIPLIER), p3(RAZOR_DEPTH), p4(RAZOR_MARGIN), p5(RFP_DEPTH),
        p6(RFP_MARGIN), p7(FP_DEPTH), p8(FP_MULTIPLIER), p9(FP_ADDITION), p10(NMP_BASE_REDUCTION), p11(NMP_DIVISOR),
        p12(IIR_DEPTH), p13(SEE_QUIET), p14(SEE_CAPTURE), p15(SEE_DEPTH), p16(SE_DEPTH), p17(SE_DEPTH_REDUCTION),
        p18(HISTORY_BONUS_MAX), p19(ASP_WINDOW), p20(QS_SEE_THRESHOLD), p21(MO_SEE_THRESHOLD), p22(SEE_PIECE_VALUES[P]),
        p23(SEE_PIECE_VALUES[N]), p24(SEE_PIECE_VALUES[B]), p25(SEE_PIECE_VALUES[R]), p26(SEE_PIECE_VALUES[Q]);
    const scoped_restore r1(ASP_MULTIPLIER), r2(LMR_OFFSET, init_reductions), r3(LMR_DIVISOR, init_reductions);
    const std::vector<std::string> rows = lines_of(captured(print_spsa));
    const std::string uci = captured([] { print_uci_options(test_engine()); });
    ASSERT_EQ(rows.size(), std::size(SPSA_ORDER));
    for (const std::string& row : rows) {
        char name[64], type[8];
        double value, lowest, highest, step, rate;
        ASSERT_EQ(std::sscanf(row.c_str(), "%63[^,], %7[^,], %lf, %lf, %lf, %lf, %lf", name, type, &value, &lowest,
                              &highest, &step, &rate),
                  7)
            << row;
        EXPECT_LE(lowest, value) << row;
        EXPECT_LE(value, highest) << row;
        EXPECT_GT(step, 0) << row;
        if (std::strcmp(type, "int") == 0) {
            char advertised[96];
            std::snprintf(advertised, sizeof(advertised), " min %.0f max %.0f\n", lowest, highest);
            const std::size_t at = uci.find(std::string("option name ") + name + " type spin");
            ASSERT_NE(at, std::string::npos) << row;
            EXPECT_EQ(uci.substr(uci.find(" min ", at), std::strlen(advertised)), advertised) << row;
        }
        for (const double bound : {lowest, highest}) {
            char sent[128];
            std::snprintf(sent, sizeof(sent), "setoption name %s value %.3f\n", name, bound);
            ASSERT_TRUE(parse_setoption(test_engine(), sent)) << sent;
            const std::string after = lines_of(captured(print_spsa))[&row - rows.data()];
            char expected[32];
            std::snprintf(expected, sizeof(expected), ", %.3f, ", bound);
            EXPECT_EQ(after.substr(after.find(',', row.find(',') + 1), std::strlen(expected)), expected) << sent;
        }
    }
}

// The parameters the range cases below touch, by option name.
struct parameter_ref {
    const char* name;
    int* integer;
    double* real;
    double value() const { return integer ? *integer : *real; }
};

const parameter_ref PARAMETERS[] = {
    {"RAZOR_DEPTH", &RAZOR_DEPTH, nullptr},      {"ASP_WINDOW", &ASP_WINDOW, nullptr},
    {"NMP_DIVISOR", &NMP_DIVISOR, nullptr},      {"HISTORY_BONUS_MAX", &HISTORY_BONUS_MAX, nullptr},
    {"RFP_MARGIN", &RFP_MARGIN, nullptr},        {"SEE_QUEEN", &SEE_PIECE_VALUES[Q], nullptr},
    {"SEE_PAWN", &SEE_PIECE_VALUES[P], nullptr}, {"ASP_MULTIPLIER", nullptr, &ASP_MULTIPLIER},
    {"LMR_DIVISOR", nullptr, &LMR_DIVISOR},      {"LMR_OFFSET", nullptr, &LMR_OFFSET},
};

// A value outside the advertised min..max (or, for the three string
// options, outside the range their spsa rows give), or any text that is not wholly a decimal
// number, is refused and the old value kept.
TEST_F(TuningOptions, ValuesOutsideTheirRangeAreRefused) {
    const struct {
        const char* name;
        const char* value;
        double after;
    } cases[] = {
        {"RAZOR_DEPTH", "12.7", 12},  // the whole part of a fraction
        {"RAZOR_DEPTH", "-40", 12},
        {"RAZOR_DEPTH", "deep", 12},
        {"RAZOR_DEPTH", "0x10", 12},
        {"RAZOR_DEPTH", "3 4", 12},
        {"RAZOR_DEPTH", "1e1", 12},
        {"RAZOR_DEPTH", "", 12},
        {"RAZOR_DEPTH", "14", 14},  // min and max are taken
        {"RAZOR_DEPTH", "15", 14},
        {"RAZOR_DEPTH", "1", 1},
        {"RAZOR_DEPTH", "0.9", 1},
        {"RAZOR_DEPTH", " +7 \r", 7},
        {"ASP_WINDOW", "0", 10},
        {"ASP_WINDOW", "0x10", 10},
        {"ASP_WINDOW", "-9", 10},
        {"ASP_WINDOW", "18", 18},
        {"NMP_DIVISOR", "0", 3},
        {"NMP_DIVISOR", "5", 5},
        {"HISTORY_BONUS_MAX", "-1200", 1200},
        {"RFP_MARGIN", "2000000000", 66},
        {"SEE_QUEEN", "2000000000", 1121},
        {"SEE_QUEEN", "99999999999999999999999999", 1121},
        {"SEE_PAWN", "90", 90},
        {"ASP_MULTIPLIER", "nan", 1.4951063634743518},
        {"ASP_MULTIPLIER", "inf", 1.4951063634743518},
        {"ASP_MULTIPLIER", "1e300", 1.4951063634743518},
        {"ASP_MULTIPLIER", "0.5", 1.4951063634743518},
        {"ASP_MULTIPLIER", "1.25", 1.25},
        {"LMR_DIVISOR", "0", 1.514402330678514},
        {"LMR_DIVISOR", "-2", 1.514402330678514},
        {"LMR_DIVISOR", "2.5", 2.5},
        {"LMR_OFFSET", "-0.25", -0.25},
        {"LMR_OFFSET", "1e300", -0.25},
        {"LMR_OFFSET", "2.5", -0.25},
        {"LMR_DIVISOR", "0.4", 2.5},
        {"ASP_MULTIPLIER", "3.5", 1.25},
    };
    const scoped_restore razor_depth(RAZOR_DEPTH), asp_window(ASP_WINDOW), nmp_divisor(NMP_DIVISOR),
        history_bound(HISTORY_BONUS_MAX), rfp_margin(RFP_MARGIN), see_queen(SEE_PIECE_VALUES[Q]),
        see_pawn(SEE_PIECE_VALUES[P]);
    const scoped_restore multiplier(ASP_MULTIPLIER), divisor(LMR_DIVISOR, init_reductions),
        offset(LMR_OFFSET, init_reductions);
    for (const auto& c : cases) {
        const std::string line = std::string("setoption name ") + c.name + " value " + c.value + "\n";
        EXPECT_TRUE(parse_setoption(test_engine(), line.c_str())) << line;
        const parameter_ref* p = nullptr;
        for (const parameter_ref& r : PARAMETERS)
            if (std::strcmp(r.name, c.name) == 0) p = &r;
        ASSERT_NE(p, nullptr) << c.name;
        EXPECT_EQ(p->value(), c.after) << line;
    }
    // The listing never shows a refused value.
    const std::string listing = captured(print_spsa);
    EXPECT_EQ(listing.find("nan"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("inf"), std::string::npos) << listing;
    // Names are case-sensitive and need single blanks around "value".
    EXPECT_FALSE(parse_setoption(test_engine(), "setoption name razor_depth value 3\n"));
    EXPECT_FALSE(parse_setoption(test_engine(), "setoption name RAZOR_DEPTH  value 3\n"));
    EXPECT_EQ(RAZOR_DEPTH, 7);
}

TEST_F(TuningOptions, HashSizeIsClampedAndAnnounced) {
    const struct {
        const char* line;
        const char* announced;
        std::uint64_t entries;
    } cases[] = {
        {"setoption name Hash value 1\n", "    Set hash table size to 4MB", 349525},
        {"setoption name Hash value 5\n", "    Set hash table size to 5MB", 5 * 1048576 / 12},
        {"setoption name Hash value 4.9\n", "    Set hash table size to 4MB", 349525},
        // Not a number: refused, the table stays as it is.
        {"setoption name Hash value many\n", nullptr, 349525},
        {"setoption name Hash value 0x10\n", nullptr, 349525},
        {"setoption name Hash value \n", nullptr, 349525},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> lines = lines_of(captured([&] { parse_setoption(test_engine(), c.line); }));
        if (c.announced) {
            EXPECT_EQ(lines, (std::vector<std::string>{c.announced, "    Clearing hash memory..."})) << c.line;
        } else {
            EXPECT_TRUE(lines.empty()) << c.line;
        }
        EXPECT_EQ(tt.num_of_entries, c.entries) << c.line;
    }
    captured([] { parse_setoption(test_engine(), "setoption name Hash value 16\n"); });
    EXPECT_EQ(tt.num_of_entries, 1398101u);
}

// The engine goes back to one search record however the test ends.
struct one_search_thread_after {
    ~one_search_thread_after() { set_thread_count(test_engine(), 1); }
};

TEST_F(TuningOptions, ThreadCountIsClamped) {
    const one_search_thread_after restore;
    const struct {
        const char* line;
        int count;
    } cases[] = {
        {"setoption name Threads value 0\n", 1},
        {"setoption name Threads value -3\n", 1},
        {"setoption name Threads value 3\n", 3},
        {"setoption name Threads value 300\n", 256},
        // Not a number: refused, the records stay.
        {"setoption name Threads value many\n", 256},
        {"setoption name Threads value 2x\n", 256},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(parse_setoption(test_engine(), c.line));
        EXPECT_EQ(test_engine().pool.count, c.count) << c.line;
        for (int i = 0; i < test_engine().pool.count; i++) ASSERT_EQ(test_engine().pool.threads[i].index, i) << c.line;
    }
    parse_setoption(test_engine(), "setoption name Threads value 1\n");
    EXPECT_EQ(test_engine().pool.count, 1);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

// The records are allocated in a child whose address space is capped, so
// that 256 records cannot be had.
TEST_F(TuningOptions, FailedThreadAllocationKeepsTheOldRecords) {
    if (SANITIZED) GTEST_SKIP() << "the sanitizers need the address space the cap takes away";
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    std::fflush(stdout);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(out[1], 1);
        close(out[0]);
        long pages = 0;
        if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
            std::fclose(f);
        }
        // Room for half of what 256 records take.
        const rlim_t cap = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + 128 * sizeof(searchinfo);
        const rlimit limit{cap, cap};
        if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
        searchinfo* const before = test_engine().pool.threads;
        const int count = test_engine().pool.count;
        parse_setoption(test_engine(), "setoption name Threads value 256\n");
        _exit(test_engine().pool.threads == before && test_engine().pool.count == count ? 0 : 1);
    }
    close(out[1]);
    std::string text;
    char chunk[512];
    for (ssize_t n; (n = read(out[0], chunk, sizeof(chunk))) > 0;) text.append(chunk, n);
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(text.rfind("info string ", 0), 0u) << text;
}

// ---------------------------------------------------------------------------
// Go limits

constexpr const char* WHITE_TO_MOVE = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
constexpr const char* BLACK_TO_MOVE = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1";

TEST_F(GoLimits, StopTimesAndLimits) {
    constexpr long NONE = -1;
    const struct {
        const char* fen;
        const char* line;
        std::int64_t stop_after;  // ms after the start, or NONE
        long long time;
        int inc, movestogo, depth;
    } cases[] = {
        {WHITE_TO_MOVE, "go wtime 800 btime 800 winc 100 binc 100\n", 90, 800, 100, 20, 254},
        {WHITE_TO_MOVE, "go wtime 900 btime 900 movestogo 10\n", 40, 900, 0, 10, 254},
        {WHITE_TO_MOVE, "go wtime 100 winc 5000\n", 50, 100, 5000, 20, 254},
        {WHITE_TO_MOVE, "go movetime 1000\n", 950, 1000, 0, 1, 254},
        {WHITE_TO_MOVE, "go movetime 1000 winc 500\n", 950, 1000, 500, 1, 254},
        {WHITE_TO_MOVE, "go\n", NONE, 0, 0, 20, 254},
        {WHITE_TO_MOVE, "go infinite\n", NONE, 0, 0, 20, 254},
        {WHITE_TO_MOVE, "go nodes 5000\n", NONE, 0, 0, 20, 254},
        // The other side's clock is never read.
        {BLACK_TO_MOVE, "go wtime 10 btime 2000 winc 5000\n", 50, 2000, 0, 20, 254},
        {BLACK_TO_MOVE, "go btime 900 binc 20 wtime 10\n", 15, 900, 20, 20, 254},
        {BLACK_TO_MOVE, "go wtime 0\n", NONE, 0, 0, 20, 254},
        // A depth and a clock both hold.
        {WHITE_TO_MOVE, "go depth 5 wtime 1000\n", 0, 1000, 0, 20, 5},
        {WHITE_TO_MOVE, "go depth 5 wtime 4000 winc 100\n", 250, 4000, 100, 20, 5},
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
        {WHITE_TO_MOVE, "go wtime 99999999999999999999999 winc 99999999999\n", INT64_MAX / 20 + INT32_MAX - 50,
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
        {"50", "go ponder wtime 10000 btime 10000\n", false, true, 0, {}, NONE, 450},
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
        {"300", "go wtime 8000 btime 8000\n", false, false, 0, {}, 100, NONE},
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

// ---------------------------------------------------------------------------
// Negamax: draws, mates and the ply bounds

struct node_result {
    int score;
    std::uint64_t nodes_searched;
};

// Searches `fen` as a node at `ply` with the full window.
node_result search_node(const char* fen, int ply, int depth, std::uint64_t nodes_before = 0,
                        const std::function<void(position&)>& adjust = {}) {
    searchinfo& thread = test_engine().pool.threads[0];
    thread.pos = from_fen(fen);
    thread.pos.ply = ply;
    if (adjust) adjust(thread.pos);
    init_accumulator(thread.pos, thread.accumulators.entry[ply]);
    thread.accumulators.ready[ply] = 1;
    store_relaxed(thread.stopped, std::uint8_t{0});
    thread.limits = search_limits{};
    thread.pv.follow_pv = 0;
    thread.pv.score_pv = 0;
    store_relaxed(thread.nodes, nodes_before);
    for (auto& entry : thread.stack) entry = {0, SCORE_INFINITE};
    const int score = negamax(thread.pos, thread, thread.stack + SEARCH_STACK_ROOT, -SCORE_INFINITE, SCORE_INFINITE,
                              depth, true, false);
    return {score, thread.nodes - nodes_before};
}

TEST_F(NegamaxRules, InsufficientMaterialIsADrawBelowTheRoot) {
    const struct {
        const char* name;
        const char* fen;
        bool draw;
    } cases[] = {
        {"two kings", "4k3/8/8/8/8/8/8/4K3 w - - 0 1", true},
        {"king and knight", "4k3/8/8/8/8/8/8/4KN2 w - - 0 1", true},
        {"king and bishop", "4k3/8/8/8/8/8/8/4KB2 b - - 0 1", true},
        {"two knights", "4k3/8/8/8/8/8/8/3NKN2 w - - 0 1", true},
        {"knight against knight", "4k1n1/8/8/8/8/8/8/4KN2 w - - 0 1", true},
        {"bishops on the same colour", "4kb2/8/8/8/8/8/8/2B1K3 w - - 0 1", true},
        {"bishops on opposite colours", "4k1b1/8/8/8/8/8/8/2B1K3 w - - 0 1", true},
        {"king and pawn", "4k3/8/8/8/8/8/4P3/4K3 w - - 0 1", false},
        {"king and rook", "4k3/8/8/8/8/8/8/4K2R w - - 0 1", false},
        {"two bishops of one side", "4k3/8/8/8/8/8/8/2B1KB2 w - - 0 1", false},
        {"knight against bishop", "4k1b1/8/8/8/8/8/8/4KN2 w - - 0 1", false},
    };
    for (const auto& c : cases) {
        clear_hash_table();
        const node_result even = search_node(c.fen, 1, 3, 0);
        if (c.draw) {
            // The draw score follows bit 1 of the node counter; nothing is searched.
            EXPECT_EQ(even.score, 1) << c.name;
            EXPECT_EQ(even.nodes_searched, 0u) << c.name;
            EXPECT_EQ(search_node(c.fen, 1, 3, 2).score, -1) << c.name;
        } else {
            EXPECT_GT(even.nodes_searched, 0u) << c.name;
        }
    }
}

TEST_F(NegamaxRules, RepetitionAndFiftyMovesBelowTheRootOnly) {
    // White mates with Ra8 unless the node is a draw.
    const char* mate_in_one = "6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1";
    auto repeated = [](position& pos) {
        pos.repetition_table[0] = pos.hash_key;
        pos.repetition_table[1] = 0x1234;
        pos.repetition_index = 2;
    };
    // The slot at the index itself holds the parent's key and is not compared.
    auto only_at_index = [](position& pos) {
        pos.repetition_table[0] = 0x1234;
        pos.repetition_table[1] = pos.hash_key;
        pos.repetition_index = 1;
    };
    auto fifty = [](int halfmoves) { return [halfmoves](position& pos) { pos.fifty = halfmoves; }; };

    const struct {
        const char* name;
        int ply;
        std::function<void(position&)> adjust;
        bool draw;
    } cases[] = {
        {"repeated below the root", 1, repeated, true},  {"hundred half-moves below the root", 1, fifty(100), true},
        {"ninety-nine half-moves", 1, fifty(99), false}, {"key only at the index", 1, only_at_index, false},
        {"repeated root", 0, repeated, false},           {"hundred half-moves at the root", 0, fifty(100), false},
    };
    for (const auto& c : cases) {
        clear_hash_table();
        const node_result r = search_node(mate_in_one, c.ply, 2, 0, c.adjust);
        if (c.draw) {
            EXPECT_EQ(r.score, 1) << c.name;
            EXPECT_EQ(r.nodes_searched, 0u) << c.name;
        } else {
            EXPECT_GT(r.nodes_searched, 0u) << c.name;
        }
    }
    clear_hash_table();
    EXPECT_EQ(search_node(mate_in_one, 1, 2, 0, only_at_index).score, MATE_VALUE - 2);
    clear_hash_table();
    EXPECT_EQ(search_node(mate_in_one, 0, 2, 0, repeated).score, MATE_VALUE - 1);
}

TEST_F(NegamaxRules, MateAndStalemateScores) {
    clear_hash_table();
    EXPECT_EQ(search_node("R5k1/5ppp/8/8/8/8/8/6K1 b - - 0 1", 3, 1).score, -MATE_VALUE + 3);
    EXPECT_EQ(search_node("R5k1/5ppp/8/8/8/8/8/6K1 b - - 0 1", 0, 1).score, -MATE_VALUE);
    // Stalemate is 0 exactly, not a draw score of +-1.
    EXPECT_EQ(search_node("k7/8/1Q6/8/8/8/8/7K b - - 0 1", 3, 1, 2).score, 0);
    EXPECT_EQ(search_node("k7/8/1Q6/8/8/8/8/7K b - - 0 1", 3, 1, 0).score, 0);
    clear_hash_table();
    EXPECT_EQ(search_node("6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1", 0, 3).score, MATE_VALUE - 1);
    // Black to move is mated in one whatever it plays.
    clear_hash_table();
    EXPECT_EQ(search_node("7k/8/6KQ/8/8/8/8/8 b - - 0 1", 0, 4).score, -MATE_VALUE + 2);
}

TEST_F(NegamaxRules, NegativeDepthIsALeaf) {
    const char* fen = "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4";
    clear_hash_table();
    const node_result leaf = search_node(fen, 2, 0);
    clear_hash_table();
    const node_result negative = search_node(fen, 2, -3);
    EXPECT_EQ(negative.score, leaf.score);
    EXPECT_EQ(negative.nodes_searched, leaf.nodes_searched);
}

TEST_F(NegamaxRules, TheLastPlyStillSearches) {
    const char* fen = "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4";
    clear_hash_table();
    const node_result last = search_node(fen, MAX_PLY - 1, 1);
    EXPECT_GT(last.nodes_searched, 0u);
    EXPECT_LT(std::abs(last.score), MATE_BOUND);
    EXPECT_TRUE(is_legal(from_fen(fen), test_engine().pool.threads[0].pv.pv_table[MAX_PLY - 1][MAX_PLY - 1]));
}

// ---------------------------------------------------------------------------
// search_position's answers

// Searches as "go" does, on the main thread; `adjust` may change the limits.
std::vector<std::string> run_search(const char* fen, const char* go_line,
                                    const std::function<void(search_limits&)>& adjust = {}) {
    const position pos = from_fen(fen);
    engine& e = test_engine();
    search_limits limits = limits_of(parse_go(go_line), pos.side, get_time_ms());
    if (adjust) adjust(limits);
    return lines_of(captured([&] {
        store_relaxed(e.pool.threads[0].stopped, std::uint8_t{0});
        search_position(pos, e.pool, limits, uci_listener());
    }));
}

int bestmove_of(const char* fen, const std::vector<std::string>& lines) {
    if (lines.empty() || lines.back().rfind("bestmove ", 0) != 0) return -1;
    return parse_move(from_fen(fen), lines.back().c_str() + 9);
}

TEST_F(SearchDriver, CutShortSearchesStillAnswerALegalMove) {
    const struct {
        const char* fen;
        const char* line;
    } cases[] = {
        {WHITE_TO_MOVE, "go depth 0\n"},
        {WHITE_TO_MOVE, "go wtime 0\n"},
        {WHITE_TO_MOVE, "go movetime 0\n"},
        {BLACK_TO_MOVE, "go btime -5\n"},
        // One legal move only: Kh8-g8.
        {"7k/8/6KQ/8/8/8/8/8 b - - 0 1", "go depth 0\n"},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> lines = run_search(c.fen, c.line);
        ASSERT_FALSE(lines.empty()) << c.line;
        const int move = bestmove_of(c.fen, lines);
        EXPECT_GT(move, 0) << c.line << lines.back();
        if (move > 0) {
            EXPECT_TRUE(is_legal(from_fen(c.fen), move)) << c.line << lines.back();
        }
    }
    // A depth of 0 is taken as 1: one depth to report.
    EXPECT_EQ(run_search(WHITE_TO_MOVE, "go depth 0\n").size(), 2u);
    // Where depth 1 alone takes 380,000 nodes, a move without time to think
    // is still found within a few: a first legal move if need be.
    const char* queens = "k4B1q/3rN1Q1/PQ2Q1qq/2P2PQP/3N1B2/pq6/qQ1q4/qb2RK2 b - - 0 1";
    // So with a strength level's budget, which otherwise lets depth 1 finish.
    const auto level_budget = [](search_limits& limits) {
        limits.node_limit = 100000;
        limits.level_budget = 1;
    };
    for (const char* line : {"go btime 0\n", "go btime 300 binc 10\n"}) {
        for (const bool limited : {false, true}) {
            const std::vector<std::string> lines =
                limited ? run_search(queens, line, level_budget) : run_search(queens, line);
            const int move = bestmove_of(queens, lines);
            EXPECT_TRUE(move > 0 && is_legal(from_fen(queens), move)) << line << limited;
            EXPECT_LT(test_engine().pool.threads[0].nodes, 2 * FALLBACK_NODES) << line << limited;
        }
    }
}

TEST_F(SearchDriver, NoLegalMoveAnswersNone) {
    const char* const fens[] = {
        "R5k1/5ppp/8/8/8/8/8/6K1 b - - 0 1",  // mate
        "k7/8/1Q6/8/8/8/8/7K b - - 0 1",      // stalemate
    };
    for (const char* fen : fens) {
        for (const char* line : {"go depth 4\n", "go depth 0\n", "go wtime 0 btime 0\n"})
            EXPECT_EQ(run_search(fen, line), (std::vector<std::string>{"bestmove (none)"})) << fen << " " << line;
    }
}

TEST_F(SearchDriver, NodeLimitStopsTheMainThread) {
    clear_hash_table();
    const std::vector<std::string> lines = run_search(WHITE_TO_MOVE, "go nodes 3000\n");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_GT(bestmove_of(WHITE_TO_MOVE, lines), 0);
    // Checked at every node: only the nodes already under way finish.
    EXPECT_GE(test_engine().pool.threads[0].nodes, 3000u);
    EXPECT_LE(test_engine().pool.threads[0].nodes, 3100u);
    const std::regex nodes_field(" nodes (\\d+) ");
    for (const std::string& line : lines) {
        std::smatch m;
        if (std::regex_search(line, m, nodes_field)) {
            EXPECT_LE(std::stoull(m[1]), 3000u) << line;
        }
    }
}

TEST_F(SearchDriver, InfoLinesReportEachDepthOnce) {
    clear_hash_table();
    const std::vector<std::string> lines = run_search(WHITE_TO_MOVE, "go depth 5\n");
    ASSERT_EQ(lines.size(), 6u);
    const std::regex info(
        "info depth (\\d+) seldepth \\d+ score (cp|mate) "
        "-?\\d+ nodes \\d+ nps \\d+ hashfull \\d+ time \\d+ pv "
        "([a-h][1-8][a-h][1-8][qrbn]? )+");
    for (int d = 1; d <= 5; d++) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[d - 1], m, info)) << lines[d - 1];
        EXPECT_EQ(std::stoi(m[1]), d);
    }
    const std::string& last = lines[4];
    const std::size_t pv = last.find(" pv ");
    EXPECT_EQ(lines[5], "bestmove " + last.substr(pv + 4, last.find(' ', pv + 4) - pv - 4));
}

// Windows that cannot widen (none at all, or one the multiplier never grows)
// still settle: the driver falls back to the full window. The tunings are set
// directly, past the option checks.
TEST_F(SearchDriver, AspirationWindowsThatCannotWidenStillSettle) {
    const struct {
        const char* fen;
        int window;
        double multiplier;
        bool mated;
    } cases[] = {
        {"R5k1/5ppp/8/8/8/8/8/6K1 b - - 0 1", 0, 1.5, true},
        {"R5k1/5ppp/8/8/8/8/8/6K1 b - - 0 1", 1, 1.0, true},
        {WHITE_TO_MOVE, 0, 1.5, false},
        {WHITE_TO_MOVE, 1, 1.0, false},
        {"r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", 2, 1.4951063634743518, false},
    };
    const scoped_restore window(ASP_WINDOW);
    const scoped_restore multiplier(ASP_MULTIPLIER);
    for (const auto& c : cases) {
        ASP_WINDOW = c.window;
        ASP_MULTIPLIER = c.multiplier;
        clear_hash_table();
        const std::vector<std::string> lines = run_search(c.fen, "go depth 7\n");
        ASSERT_FALSE(lines.empty()) << c.fen;
        if (c.mated) {
            EXPECT_EQ(lines, (std::vector<std::string>{"bestmove (none)"})) << c.fen;
        } else {
            EXPECT_EQ(lines.size(), 8u) << c.fen << " window " << c.window;
            const int move = bestmove_of(c.fen, lines);
            EXPECT_TRUE(move > 0 && is_legal(from_fen(c.fen), move)) << lines.back();
        }
    }
}

// Helper threads search the same depths on their own records and stop when
// the main thread is done; only the main thread reports.
TEST_F(SearchDriver, ThreadedSearchPositionReportsOnce) {
    const one_search_thread_after restore;
    ASSERT_TRUE(parse_setoption(test_engine(), "setoption name Threads value 4\n"));
    ASSERT_EQ(test_engine().pool.count, 4);
    clear_hash_table();
    const char* fen = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1";
    const std::vector<std::string> lines = run_search(fen, "go depth 8\n");
    ASSERT_EQ(lines.size(), 9u);
    for (int d = 1; d <= 8; d++) EXPECT_EQ(lines[d - 1].rfind("info depth " + std::to_string(d) + " ", 0), 0u);
    EXPECT_GT(bestmove_of(fen, lines), 0);
    for (int i = 1; i < test_engine().pool.count; i++) EXPECT_EQ(test_engine().pool.threads[i].stopped, 1) << i;
    // A node limit counts the main thread's nodes only.
    const std::vector<std::string> limited = run_search(fen, "go nodes 4000\n");
    EXPECT_GT(bestmove_of(fen, limited), 0);
    EXPECT_GE(test_engine().pool.threads[0].nodes, 4000u);
    EXPECT_LE(test_engine().pool.threads[0].nodes, 4100u);
    // A clock too short to think on (budget 0 after the move overhead) gets a
    // move from the main thread alone: no helper is started to be stopped.
    for (const char* line : {"go wtime 0 btime 0\n", "go wtime 300 btime 300 winc 10 binc 10\n"}) {
        const std::vector<std::string> quick = run_search(fen, line);
        EXPECT_GT(bestmove_of(fen, quick), 0) << line;
        // A helper that ran is told to stop at the end; these never were.
        for (int i = 1; i < test_engine().pool.count; i++) {
            EXPECT_EQ(test_engine().pool.threads[i].stopped, 0) << line << " thread " << i;
            EXPECT_EQ(test_engine().pool.threads[i].nodes, 0u) << line << " thread " << i;
        }
    }
}

}  // namespace
